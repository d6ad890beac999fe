#pragma once
// The start-up's choices for the GPU renderer: which adapter draws the window and what its device asks for.
#include <expected>
#include <span>
#include <string>

#include "renderer/instance.hpp"

namespace zorvane::main {

// The adapter with the smallest key (surface unsupported, CPU, back-end order, device-type order); the first of
// equal ones. Logs the choice.
std::expected<renderer::Adapter, std::string> choose_gpu_adapter(std::span<const renderer::Adapter> adapters,
                                                                 const renderer::Surface* surface);
// The renderer's default description, asking for 16-bit normalized textures exactly when the adapter has them.
renderer::DeviceDescriptor gpu_device_descriptor(const renderer::Adapter& adapter);

}  // namespace zorvane::main
