#include "bench/latency_split.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <system_error>

#include "bench/bench_stats.hpp"

namespace zorvane::bench {

namespace {

std::optional<double> number(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

std::optional<std::uint64_t> micros(const nlohmann::json& record, const char* key) {
  const auto it = record.find(key);
  if (it == record.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

const nlohmann::json& stage_ms(const nlohmann::json& record) {
  static const nlohmann::json none = nlohmann::json::object();
  const auto it = record.find("ms");
  return it != record.end() && it->is_object() ? *it : none;
}

double signed_ms(std::uint64_t later_us, std::uint64_t earlier_us) {
  return (static_cast<double>(later_us) - static_cast<double>(earlier_us)) / 1000.0;
}

}  // namespace

std::vector<FrameSplit> split_frames(const std::vector<nlohmann::json>& frame_tx,
                                     const std::vector<nlohmann::json>& frame_rx, std::uint64_t tolerance_us) {
  std::map<std::uint64_t, const nlohmann::json*> host_by_capture;
  for (const auto& record : frame_tx) {
    if (auto t = micros(record, "t_capture_us"); t && record.value("complete", false)) host_by_capture[*t] = &record;
  }
  std::vector<FrameSplit> out;
  for (const auto& viewer : frame_rx) {
    const auto t_capture = micros(viewer, "t_capture_us");
    const auto t_arrival = micros(viewer, "t_arrival_us");
    const auto t_last_arrival = micros(viewer, "t_last_arrival_us");
    if (!t_capture || !t_arrival || !t_last_arrival) continue;
    auto match = host_by_capture.lower_bound(*t_capture > tolerance_us ? *t_capture - tolerance_us : 0);
    if (match == host_by_capture.end() || match->first > *t_capture + tolerance_us) continue;
    const nlohmann::json& host = *match->second;
    const auto t_written = micros(host, "t_written_us");
    const auto& hms = stage_ms(host);
    const auto& vms = stage_ms(viewer);
    const auto encode = number(hms, "encode");
    const auto packetize = number(hms, "packetize");
    const auto write = number(hms, "write");
    const auto host_to_arrival = number(vms, "host_to_arrival");
    const auto arrival = number(vms, "arrival");
    const auto jitter = number(vms, "jitter");
    const auto to_decoder = number(vms, "to_decoder");
    const auto decode = number(vms, "decode");
    if (!t_written || !encode || !packetize || !write || !host_to_arrival || !arrival || !jitter || !to_decoder ||
        !decode)
      continue;

    FrameSplit f;
    f.t_capture_us = *t_capture;
    f.t_arrival_us = *t_arrival;
    f.keyframe = host.value("keyframe", false);
    f.packets = viewer.value("packets", 0U);
    f.total_ms = *host_to_arrival + *arrival + *jitter + *to_decoder + *decode;
    f.stages = {*encode,   *packetize,  *write, signed_ms(*t_last_arrival, *t_written),
                *jitter,   *to_decoder, *decode};
    // The host hands its first packet on at its capture time plus the two stages before it.
    const double first_out_us = static_cast<double>(match->first) + (*encode + *packetize) * 1000.0;
    f.extras[static_cast<std::size_t>(Extra::ArrivalSpread)] = *arrival;
    f.extras[static_cast<std::size_t>(Extra::FirstPacketToArrival)] =
        (static_cast<double>(*t_arrival) - first_out_us) / 1000.0;
    f.extras[static_cast<std::size_t>(Extra::Download)] = number(vms, "download");
    f.extras[static_cast<std::size_t>(Extra::HandOff)] = number(vms, "sink");
    f.extras[static_cast<std::size_t>(Extra::Texture)] = number(vms, "texture");
    out.push_back(f);
  }
  std::sort(out.begin(), out.end(),
            [](const FrameSplit& a, const FrameSplit& b) { return a.t_capture_us < b.t_capture_us; });
  return out;
}

std::vector<nlohmann::json> read_records(const std::filesystem::path& folder, std::string_view kind) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  if (std::filesystem::is_regular_file(folder, ec)) {
    files.push_back(folder);
  } else {
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
      files.push_back(entry.path());
    std::sort(files.begin(), files.end());
  }
  std::vector<nlohmann::json> out;
  for (const auto& file : files) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
      auto record = nlohmann::json::parse(line, nullptr, false);
      if (!record.is_discarded() && record.is_object() && record.value("kind", "") == kind)
        out.push_back(std::move(record));
    }
  }
  return out;
}

std::string split_table(const std::vector<FrameSplit>& frames) {
  auto row = [](std::string_view name, const std::vector<double>& v) {
    if (v.empty()) return fmt::format("  {:<28} {:>8} {:>8}  n=0\n", name, "-", "-");
    return fmt::format("  {:<28} {:>8.3f} {:>8.3f}  n={}\n", name, percentile(v, 0.5), percentile(v, 0.95), v.size());
  };
  std::string out = fmt::format("  {:<28} {:>8} {:>8}\n", "stage (ms)", "p50", "p95");
  std::array<std::vector<double>, kStageCount> stages;
  std::array<std::vector<double>, kExtraCount> extras;
  std::vector<double> totals;
  for (const auto& f : frames) {
    for (std::size_t i = 0; i < kStageCount; ++i)
      stages[i].push_back(f.stages[i]);
    for (std::size_t i = 0; i < kExtraCount; ++i) {
      if (f.extras[i]) extras[i].push_back(*f.extras[i]);
    }
    totals.push_back(f.total_ms);
  }
  for (std::size_t i = 0; i < kStageCount; ++i)
    out += row(kStageNames[i], stages[i]);
  out += row("= capture → decoded", totals);
  for (std::size_t i = 0; i < kExtraCount; ++i)
    out += row(kExtraNames[i], extras[i]);
  return out;
}

}  // namespace zorvane::bench
