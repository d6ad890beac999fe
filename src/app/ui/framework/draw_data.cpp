#include "app/ui/framework/draw_data.hpp"

#include <any>
#include <memory>
#include <span>

#include "app/ui/framework/context.hpp"
#include "app/ui/framework/textures.hpp"

namespace zorvane::ui::framework {

static_assert(sizeof(ImDrawVert) == sizeof(renderer::Vertex));
static_assert(sizeof(ImDrawIdx) == 2);

std::vector<renderer::ClippedPrimitive> clipped_primitives(const ImDrawData& data) {
  std::vector<renderer::ClippedPrimitive> out;
  const ImVec2 origin = data.DisplayPos;
  for (int l = 0; l < data.CmdListsCount; ++l) {
    const ImDrawList* list = data.CmdLists[l];
    std::span<const renderer::Vertex> vertices(reinterpret_cast<const renderer::Vertex*>(list->VtxBuffer.Data),
                                               static_cast<std::size_t>(list->VtxBuffer.Size));
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      const renderer::Rect clip{cmd.ClipRect.x - origin.x, cmd.ClipRect.y - origin.y, cmd.ClipRect.z - origin.x,
                                cmd.ClipRect.w - origin.y};
      if (cmd.UserCallback != nullptr) {
        if (cmd.UserCallback == ImDrawCallback_ResetRenderState) continue;
        // The program's paint callbacks carry their object as the callback data.
        auto* callback = static_cast<std::shared_ptr<renderer::PaintCallback>*>(cmd.UserCallbackData);
        if (callback != nullptr) out.push_back({clip, renderer::CallbackPrimitive{clip, std::any(*callback)}});
        continue;
      }
      if (cmd.ElemCount == 0) continue;
      std::span<const std::uint16_t> indices(list->IdxBuffer.Data + cmd.IdxOffset, cmd.ElemCount);
      out.push_back({clip, renderer::Mesh{vertices, renderer::Indices16{indices, cmd.VtxOffset},
                                          from_imgui_texture(cmd.TextureId)}});
    }
  }
  return out;
}

void add_paint_callback(Context& ctx, ImDrawList* list, const ImRect& rect,
                        std::shared_ptr<renderer::PaintCallback> callback) {
  auto& kept =
      ctx.paint_callbacks.emplace_back(std::make_unique<std::shared_ptr<renderer::PaintCallback>>(std::move(callback)));
  // The callback's rectangle is the clip rectangle it is drawn under.
  list->PushClipRect(rect.Min, rect.Max, true);
  list->AddCallback(
      [](const ImDrawList*, const ImDrawCmd*) {
        // Never run by the toolkit: the renderer paints the object in the callback data.
      },
      kept.get());
  list->PopClipRect();
}

}  // namespace zorvane::ui::framework
