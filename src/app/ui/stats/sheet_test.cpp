// The diagnostics sheet in the room screen from hand-built state: its texts and controls, the feed chooser,
// the copy of the report, the telemetry save and the capture restart.
#include "app/ui/stats/sheet.hpp"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <imgui_internal.h>

#include "app/runtime/clock.hpp"
#include "app/ui/stats/report.hpp"
#include "app/ui/framework/clipboard.hpp"
#include "app/ui/test_support.hpp"

namespace zorvane::ui::stats {
namespace {

using namespace std::chrono_literals;
using test::AppHarness;
using test::of_kind;
namespace cmd = session::command;
namespace fs = std::filesystem;

// 2024-06-10 06:13:20 UTC.
const runtime::WallTime kSheetWall{std::chrono::seconds{1'718'000'000}};

protocol::Member sheet_member(std::uint64_t id, std::string name) {
  protocol::Member m;
  m.session = id;
  m.name = std::move(name);
  m.client = protocol::ClientKind::Web;
  return m;
}

session::SharedSessionState room() {
  auto s = session::new_shared_state();
  s.phase = session::SessionPhase::InRoom;
  s.own_session = 1;
  s.own_name = "Eu";
  s.members = {sheet_member(1, "Eu"), sheet_member(7, "Caio"), sheet_member(9, "Dani")};
  return s;
}

session::MemberView received(std::uint64_t id, float rtt) {
  session::MemberView v;
  v.member = id;
  v.state = session::playback::Playing{};
  v.codec = "H.264";
  v.width = 1280;
  v.height = 720;
  v.layer_heights = {720};
  v.fps = 30;
  v.received_fps = 30;
  v.shown_fps = 30;
  v.bitrate_bps = 3'000'000;
  v.rtt_ms = rtt;
  v.reception_history = {nlohmann::json{{"t", 1}}};
  return v;
}

struct Sheet : ::testing::Test {
  explicit Sheet(renderer::Extent size = {1280, 900})
      : clock(kSheetWall), h(size, [this](AppOptions& options) { options.clock = &clock; }) {}

  void open(const std::function<void(session::SharedSessionState&)>& more,
            std::optional<std::uint64_t> sheet_member = {}) {
    h.write_state([&](session::SharedSessionState& s) {
      s = room();
      if (more) more(s);
    });
    h.app().stats_sheet.member = sheet_member;
    h.app().stats_sheet.open = true;
    h.frame();
    h.frame();
    h.fake.drain();
  }
  const AccessNode* node(ControlRole role, std::string_view label) { return h.access().find(role, label); }
  bool enabled(std::string_view button) {
    const auto* n = node(ControlRole::Button, button);
    EXPECT_NE(n, nullptr) << button << "\n" << a11y::to_json(h.access());
    return n != nullptr && n->description.enabled;
  }
  bool shows(std::string_view text) { return node(ControlRole::Label, text) != nullptr; }
  session::SharedSessionState copy() { return *h.app().last_copy; }

  runtime::ManualClock clock;
  AppHarness h;
};

TEST_F(Sheet, WithoutAFeedOnlySaveIsEnabled) {
  open({});
  EXPECT_TRUE(shows("Diagnóstico & Stats"));
  EXPECT_TRUE(shows("Nenhuma transmissão ativa."));
  EXPECT_TRUE(shows("Nenhuma transmissão"));
  EXPECT_FALSE(enabled("Copiar Diagnóstico WebRTC"));
  EXPECT_FALSE(enabled("Copiar diagnóstico JSON"));
  EXPECT_FALSE(enabled("Reiniciar Pipeline Local"));
  EXPECT_TRUE(enabled("Salvar diagnóstico (1 h)"));
  EXPECT_FALSE(enabled("Trocar transmissão inspecionada")) << "an empty feed list";
  EXPECT_EQ(node(ControlRole::Button, "Expandir painel de estatísticas"), nullptr) << "no handle when wide";
}

TEST_F(Sheet, AMemberFeedNotReceivedShowsTheMissingSamplesText) {
  open([](auto& s) { s.streams = {7}; }, 7);
  EXPECT_TRUE(shows("Caio · navegador"));
  EXPECT_TRUE(shows("Sem medição"));
  EXPECT_TRUE(shows(
      "Sem amostras de mídia. O diagnóstico continua disponível. Selecionar um feed não inicia uma recepção."));
  EXPECT_TRUE(enabled("Copiar Diagnóstico WebRTC"));
  EXPECT_FALSE(enabled("Reiniciar Pipeline Local"));
  EXPECT_TRUE(h.fake.drain().empty()) << "selecting a feed starts no reception";
}

TEST_F(Sheet, ADegradedLinkClosesTheBodyWithItsDirectionsBanner) {
  open(
      [](auto& s) {
        s.streams = {7};
        s.member_views = {received(7, 75)};
      },
      7);
  EXPECT_TRUE(shows("Atenção"));
  EXPECT_TRUE(shows("● Tempo Real"));
  EXPECT_TRUE(shows("Recepção degradada. Verifique perda e latência."));
  EXPECT_FALSE(shows("Envio ao SFU degradado. Verifique perda e RTT."));

  const auto now = h.app().now();
  open([&](auto& s) {
    s.phase = session::SessionPhase::Live;
    s.live.emplace();
    s.live->codec = "H.264";
    s.live->rtt_ms = 95;
    s.live->loss_pct = 0;
    s.live->stats_at = now - 1s;
    s.send_history = {nlohmann::json{{"kind", "send"}}};
  });
  h.app().stats_sheet.open = false;
  h.frame();
  h.app().stats_sheet.open = true;
  h.frame();
  EXPECT_TRUE(shows("Minha transmissão (Você)"));
  EXPECT_TRUE(shows("Crítico"));
  EXPECT_TRUE(shows("Envio ao SFU degradado. Verifique perda e RTT."));
  EXPECT_FALSE(shows("Recepção degradada. Verifique perda e latência."));

  // A healthy link has no banner.
  h.write_state([](auto& s) { s.live->rtt_ms = 20; });
  h.frame();
  EXPECT_TRUE(shows("Excelente"));
  EXPECT_FALSE(shows("Envio ao SFU degradado. Verifique perda e RTT."));
}

TEST_F(Sheet, TheFeedListHighlightsTheSelectionStoresAChoiceAndCloses) {
  open(
      [](auto& s) {
        s.streams = {7, 9};
        s.member_views = {received(7, 20)};
      },
      7);
  h.click(ControlRole::Button, "Trocar transmissão inspecionada");
  const auto* caio = node(ControlRole::Selectable, "Caio · navegador");
  const auto* dani = node(ControlRole::Selectable, "Dani · navegador");
  ASSERT_NE(caio, nullptr) << a11y::to_json(h.access());
  ASSERT_NE(dani, nullptr);
  EXPECT_EQ(caio->description.selected, std::optional<bool>(true)) << "highlighted with the pointer elsewhere";
  EXPECT_EQ(dani->description.selected, std::optional<bool>(false));
  EXPECT_TRUE(shows("Sem dados")) << "Dani's stream has no bit rate";
  EXPECT_TRUE(shows("3.0 Mb/s"));
  h.click(ControlRole::Selectable, "Dani · navegador");
  EXPECT_EQ(node(ControlRole::Selectable, "Caio · navegador"), nullptr) << "the popup closed";
  const auto* stored = h.ctx().memory.get_temp<StreamKey>(framework::Memory::id_of("selected-stats"));
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(*stored, StreamKey(std::uint64_t{9}));
  EXPECT_TRUE(shows("Dani · navegador"));
}

TEST_F(Sheet, ASelectedFeedThatDisappearsLeavesNoneAndDisablesCopy) {
  open(
      [](auto& s) {
        s.streams = {7, 9};
        s.member_views = {received(7, 20)};
      },
      7);
  EXPECT_TRUE(enabled("Copiar Diagnóstico WebRTC"));
  h.write_state([](auto& s) {
    s.streams = {9};
    s.member_views.clear();
  });
  h.frame();
  EXPECT_TRUE(shows("Nenhuma transmissão"));
  EXPECT_TRUE(shows("Nenhuma transmissão ativa."));
  EXPECT_FALSE(enabled("Copiar Diagnóstico WebRTC"));
  EXPECT_FALSE(enabled("Copiar diagnóstico JSON"));
}

TEST_F(Sheet, RestartIsSentOnlyForTheLiveOwnTransmission) {
  open([](auto& s) {
    s.phase = session::SessionPhase::Live;
    s.live.emplace();
    s.streams = {7};
  });
  ASSERT_TRUE(enabled("Reiniciar Pipeline Local"));
  // Inside the sheet's window: the actions are not pushed out by the body.
  const auto* restart = node(ControlRole::Button, "Reiniciar Pipeline Local");
  const auto* sheet = ImGui::FindWindowByName("estatísticas###stats");
  ASSERT_NE(sheet, nullptr);
  EXPECT_LE(restart->max.y, sheet->Pos.y + sheet->Size.y);
  h.click(ControlRole::Button, "Reiniciar Pipeline Local");
  EXPECT_EQ(of_kind<cmd::RestartCapture>(h.fake.drain()).size(), 1u);

  h.click(ControlRole::Button, "Trocar transmissão inspecionada");
  h.click(ControlRole::Selectable, "Caio · navegador");
  EXPECT_FALSE(enabled("Reiniciar Pipeline Local"));
  h.click(ControlRole::Button, "Reiniciar Pipeline Local");
  EXPECT_TRUE(of_kind<cmd::RestartCapture>(h.fake.drain()).empty());
}

TEST_F(Sheet, CopyPutsTheFeedsReportOnTheClipboardWithAToast) {
  open(
      [](auto& s) {
        s.streams = {7};
        s.member_views = {received(7, 20)};
      },
      7);
  framework::take_clipboard_text(h.ctx());
  h.click(ControlRole::Button, "Copiar Diagnóstico WebRTC");
  auto copied = framework::take_clipboard_text(h.ctx());
  ASSERT_TRUE(copied);
  EXPECT_EQ(*copied, diagnostic_report(copy(), StreamKey(std::uint64_t{7}), kSheetWall).dump());
  EXPECT_NE(copied->find("\"timestamp_unix_ms\":1718000000000"), std::string::npos);
  ASSERT_FALSE(h.app().toasts.empty());
  EXPECT_EQ(h.app().toasts.back().text, "Diagnóstico copiado");
  EXPECT_EQ(h.app().toasts.back().kind, ToastKind::Success);

  framework::take_clipboard_text(h.ctx());
  h.click(ControlRole::Button, "Copiar diagnóstico JSON");
  copied = framework::take_clipboard_text(h.ctx());
  ASSERT_TRUE(copied);
  EXPECT_NE(copied->find("\"direction\":\"receive\""), std::string::npos);
}

struct NarrowSheet : Sheet {
  NarrowSheet() : Sheet({900, 700}) {}
};

TEST_F(NarrowSheet, TheHandleTogglesTheExpandedState) {
  open({});
  const ImGuiID id = framework::Memory::id_of("stats-sheet-expanded");
  h.click(ControlRole::Button, "Expandir painel de estatísticas");
  ASSERT_NE(h.ctx().memory.get_temp<bool>(id), nullptr);
  EXPECT_TRUE(*h.ctx().memory.get_temp<bool>(id));
  h.click(ControlRole::Button, "Recolher painel de estatísticas");
  EXPECT_FALSE(*h.ctx().memory.get_temp<bool>(id));
}

// The save's private environment: set before the window exists, since GLib keeps the folders it reads once.
struct SaveEnv {
  SaveEnv() {
    base = fs::path(::testing::TempDir()) / ("save-" + std::to_string(::getpid()));
    fs::remove_all(base);
    fs::create_directories(base / "config");
    fs::create_directories(base / "state" / "zorvane-app" / "telemetry");
    fs::create_directories(base / "tmp");
    remember("HOME");
    remember("XDG_CONFIG_HOME");
    remember("XDG_STATE_HOME");
    remember("TMPDIR");
    ::setenv("HOME", base.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (base / "config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (base / "state").c_str(), 1);
    ::setenv("TMPDIR", (base / "tmp").c_str(), 1);
    const std::uint64_t now_ms = 1'718'000'000'000;
    const std::uint64_t hour = 3'600'000;
    std::ofstream(base / "state" / "zorvane-app" / "telemetry" / "telemetry-20240610-050000-1.jsonl")
        << "{\"kind\":\"old\",\"t\":" << now_ms - hour - 1 << "}\n{\"kind\":\"b\",\"t\":" << now_ms - 10 << "}\n";
    std::ofstream(base / "state" / "zorvane-app" / "telemetry" / "telemetry-20240610-060000-1.jsonl")
        << "{\"kind\":\"a\",\"t\":" << now_ms - 20 << "}\n";
    expected = {"{\"kind\":\"a\",\"t\":" + std::to_string(now_ms - 20) + "}",
                "{\"kind\":\"b\",\"t\":" + std::to_string(now_ms - 10) + "}"};
  }
  ~SaveEnv() {
    for (const auto& [name, value] : saved) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    g_reload_user_special_dirs_cache();
    std::error_code ec;
    fs::remove_all(base, ec);
  }
  SaveEnv(const SaveEnv&) = delete;
  SaveEnv& operator=(const SaveEnv&) = delete;
  void remember(const char* name) {
    const char* v = std::getenv(name);
    saved.emplace_back(name, v != nullptr ? std::optional<std::string>(v) : std::nullopt);
  }

  fs::path base;
  std::vector<std::string> expected;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

struct Save : SaveEnv, Sheet {
  void user_dirs(const fs::path& download) {
    std::ofstream(base / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << download.string() << "\"\n";
    g_reload_user_special_dirs_cache();
  }
  static std::vector<std::string> lines(const fs::path& p) {
    std::ifstream in(p);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
      out.push_back(line);
    return out;
  }
  static fs::path saved_to() { return "zorvane-diagnostico-20240610-061320.jsonl"; }
  void save() {
    open({});
    h.click(ControlRole::Button, "Salvar diagnóstico (1 h)");
  }
};

TEST_F(Save, IntoTheDownloadFolderTheLastHourInTimeOrderPrivate) {
  fs::create_directories(base / "Baixados");
  user_dirs(base / "Baixados");
  save();
  const fs::path file = base / "Baixados" / saved_to();
  ASSERT_TRUE(fs::exists(file)) << (h.app().toasts.empty() ? "" : h.app().toasts.back().text);
  EXPECT_EQ(lines(file), expected);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_FALSE(h.app().toasts.empty());
  EXPECT_EQ(h.app().toasts.back().text, "Diagnóstico salvo em " + file.string());
  EXPECT_EQ(h.app().toasts.back().kind, ToastKind::Success);
}

TEST_F(Save, WithoutADownloadFolderOrWithAFileThereIntoTmpdir) {
  for (const bool file_there : {false, true}) {
    if (file_there) {
      std::ofstream(base / "Baixados-arquivo") << "x";
      user_dirs(base / "Baixados-arquivo");
    } else {
      user_dirs(base / "nao-existe");
    }
    fs::remove(base / "tmp" / saved_to());
    // The first save's toast has gone from over the buttons.
    h.advance(6s);
    save();
    const fs::path file = base / "tmp" / saved_to();
    EXPECT_TRUE(fs::exists(file)) << file_there;
    EXPECT_EQ(lines(file), expected);
    ASSERT_FALSE(h.app().toasts.empty());
    EXPECT_EQ(h.app().toasts.back().text, "Diagnóstico salvo em " + file.string()) << file_there;
  }
}

TEST_F(Save, AFilePlantedInAStickyTmpdirReceivesNoByte) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to hand the planted file to another user";
  user_dirs(base / "nao-existe");
  fs::permissions(base / "tmp", static_cast<fs::perms>(01777));
  const fs::path planted = base / "tmp" / saved_to();
  { std::ofstream(planted) << ""; }
  ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(planted.c_str(), 0666), 0);
  const int fd = ::open(planted.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  save();
  char buf[64];
  EXPECT_EQ(::pread(fd, buf, sizeof buf, 0), 0) << "the planted file received bytes";
  struct stat st {};
  ASSERT_EQ(::fstat(fd, &st), 0);
  EXPECT_EQ(st.st_size, 0);
  ::close(fd);
  ASSERT_FALSE(h.app().toasts.empty());
  const auto& toast = h.app().toasts.back();
  if (toast.kind == ToastKind::Success) {
    // Replaced by a new file of our own, never written through the planted one.
    struct stat now {};
    ASSERT_EQ(::stat(planted.c_str(), &now), 0);
    EXPECT_NE(now.st_ino, st.st_ino);
    EXPECT_EQ(now.st_uid, ::geteuid());
    EXPECT_EQ(now.st_mode & 0777, 0600u);
  } else {
    EXPECT_TRUE(toast.text.starts_with("Não foi possível salvar o diagnóstico: ")) << toast.text;
  }
}

}  // namespace
}  // namespace zorvane::ui::stats
