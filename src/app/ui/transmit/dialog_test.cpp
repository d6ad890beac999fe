// The transmit dialog in the window: its geometry, when it may start or apply, what it sends, the form's camera
// tile and bit-rate field, and the OBS card's buttons and launch.
#include "app/ui/transmit/dialog.hpp"

#include <gst/gst.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "app/media/local_preview.hpp"
#include "app/ui/test_support.hpp"

namespace zorvane::ui {
namespace {

using capture::CaptureSource;
using test::AppHarness;
using test::of_kind;
namespace src = capture::source;
namespace cmd = session::command;

const CaptureSource kMonitor = src::Monitor{"DP-1", 0, 1920, 1080, 0, 0};
const settings::CameraMode kMode{1280, 720, 30, false};
const CaptureSource kDialogWebcam = src::Camera{"/dev/video-test", "Webcam", {kMode, {640, 480, 30, true}}, kMode};

const AccessNode& node(AppHarness& h, ControlRole role, std::string_view label) {
  const auto* n = h.access().find(role, label);
  if (n == nullptr) {
    ADD_FAILURE() << "no \"" << label << "\" in\n" << a11y::to_json(h.access());
    static const AccessNode none;
    return none;
  }
  return *n;
}

bool shown(AppHarness& h, ControlRole role, std::string_view label) {
  return h.access().find(role, label) != nullptr;
}

// Turns the wheel over the dialog's body until its end shows.
void scroll_body_down(AppHarness& h, renderer::Extent size) {
  h.window().move_to(ImVec2(static_cast<float>(size.width) / 2, static_cast<float>(size.height) / 2));
  h.frame();
  SDL_Event wheel{};
  wheel.type = SDL_MOUSEWHEEL;
  wheel.wheel.y = -40;
  h.window().push(wheel);
  h.frame();
  h.frame();
}

// An app in a room with the monitor listed and chosen, the transmit dialog open.
struct TransmitDialog : ::testing::Test {
  explicit TransmitDialog(renderer::Extent window = {1280, 900}) : h(window), size(window) {
    h.app().start_preview = [](const std::string&, const settings::CameraMode&) {
      return std::expected<local_preview::LocalPreview, std::string>(std::unexpected("sem câmera no teste"));
    };
    h.app().obs_hooks.status_line = [] { return std::string(); };
    h.app().obs_hooks.extra_notes = [](const obs::ObsProfile&) { return std::vector<std::string>(); };
    h.sources = {kMonitor};
    h.app().refresh_capture_sources();
    h.write_state([](auto& s) {
      s.phase = session::SessionPhase::InRoom;
      s.own_session = 5;
      s.room_whip = false;
    });
    h.frame();
  }
  void open() {
    h.app().transmit_window.open = true;
    h.frame();
  }
  AppHarness h;
  renderer::Extent size;
};

// The click sends the form's choices and waits: the settings and the dialog follow the session's answer.
TEST_F(TransmitDialog, StartsWithTheFormsChoicesAndWaitsForTheSession) {
  const auto stored = h.app().settings.preset;
  open();
  ASSERT_TRUE(h.app().transmit_window.form.has_value());
  EXPECT_TRUE(shown(h, ControlRole::Label, "Transmitir"));
  h.app().own_preview_hidden = true;
  h.app().transmit_window.form->preset.kbps = 12000;
  h.app().transmit_window.form->show_cursor = false;
  h.frame();
  h.fake.drain();
  h.click(ControlRole::Button, "Iniciar Transmissão");
  const auto commands = h.fake.drain();
  const auto starts = of_kind<cmd::StartLive>(commands);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].source, kMonitor);
  EXPECT_EQ(starts[0].preset.kbps, 12000u);
  EXPECT_FALSE(starts[0].show_pointer) << "the session captures what the form chose";
  EXPECT_NE(starts[0].request, 0u);
  EXPECT_FALSE(h.app().own_preview_hidden);
  EXPECT_TRUE(h.app().transmit_window.open) << "open until the session answers";
  EXPECT_EQ(h.app().settings.preset, stored) << "nothing is kept before the answer";
  EXPECT_FALSE(node(h, ControlRole::Button, "Iniciar Transmissão").description.enabled) << "one start at a time";

  // An answer to another start changes nothing.
  h.write_state([&](auto& s) { s.start_result = session::StartResult{starts[0].request + 7, std::nullopt}; });
  h.frame();
  EXPECT_TRUE(h.app().transmit_window.open);
  EXPECT_EQ(h.app().settings.preset, stored);

  auto running = starts[0].preset;
  running.audio = false;  // what the session could transmit
  h.write_state([&](auto& s) {
    s.phase = session::SessionPhase::Live;
    s.live_config = session::LiveConfig{std::nullopt, running, kMonitor, false};
    s.start_result = session::StartResult{starts[0].request, std::nullopt};
  });
  h.frame();
  EXPECT_EQ(h.app().settings.preset, running) << "the transmitted preset is kept";
  EXPECT_FALSE(h.app().settings.show_cursor);
  EXPECT_EQ(h.app().settings.source_label, capture::source_label(kMonitor));
  EXPECT_FALSE(h.app().transmit_window.open);
  EXPECT_FALSE(h.app().transmit_window.form.has_value()) << "the draft goes with the dialog";
  EXPECT_FALSE(h.app().pending_start.has_value());
}

// A refused start keeps the stored settings and the open form with the user's choices, and may be tried again.
TEST_F(TransmitDialog, ARefusedStartKeepsTheSettingsAndTheForm) {
  const auto stored = h.app().settings;
  open();
  h.app().transmit_window.form->preset.kbps = 12000;
  h.app().transmit_window.form->show_cursor = !stored.show_cursor;
  h.frame();
  h.fake.drain();
  h.click(ControlRole::Button, "Iniciar Transmissão");
  const auto first = of_kind<cmd::StartLive>(h.fake.drain());
  ASSERT_EQ(first.size(), 1u);
  h.write_state([&](auto& s) {
    s.start_result = session::StartResult{first[0].request, std::string("nenhum codificador AV1 utilizável")};
  });
  h.frame();
  EXPECT_TRUE(h.app().transmit_window.open);
  ASSERT_TRUE(h.app().transmit_window.form.has_value());
  EXPECT_EQ(h.app().transmit_window.form->preset.kbps, 12000u) << "the form keeps what the user chose";
  EXPECT_EQ(h.app().settings.preset, stored.preset);
  EXPECT_EQ(h.app().settings.show_cursor, stored.show_cursor);
  EXPECT_EQ(h.app().settings.source_label, stored.source_label);
  EXPECT_EQ(h.app().settings.camera_overlay, stored.camera_overlay);
  EXPECT_TRUE(node(h, ControlRole::Button, "Iniciar Transmissão").description.enabled);
  h.click(ControlRole::Button, "Iniciar Transmissão");
  const auto second = of_kind<cmd::StartLive>(h.fake.drain());
  ASSERT_EQ(second.size(), 1u);
  EXPECT_GT(second[0].request, first[0].request);
}

TEST_F(TransmitDialog, NoSourceDisablesBothMainButtons) {
  h.sources = {};
  h.app().refresh_capture_sources();
  open();
  EXPECT_FALSE(node(h, ControlRole::Button, "Iniciar Transmissão").description.enabled);
  EXPECT_TRUE(
      shown(h, ControlRole::Label, "Nenhuma fonte selecionada. Atualize a lista ou escolha outro tipo de captura."));
  h.write_state([](auto& s) {
    s.phase = session::SessionPhase::Live;
    s.live_updates = true;
  });
  h.frame();
  EXPECT_FALSE(node(h, ControlRole::Button, "Aplicar alterações").description.enabled);
}

TEST_F(TransmitDialog, ApplyingSendsUpdateLiveWithTheRevisionAndStaysOpen) {
  h.write_state([](auto& s) {
    s.phase = session::SessionPhase::Live;
    s.live_updates = true;
    s.live_revision = 41;
    s.live_audio_requested = true;
    s.live_config = session::LiveConfig{std::nullopt, settings::Preset{}, kMonitor};
  });
  h.frame();
  open();
  h.app().live_change_counter = 6;
  h.app().transmit_window.form->preset.fps = 60;
  h.frame();
  h.fake.drain();
  EXPECT_TRUE(shown(h, ControlRole::Button, "Encerrar transmissão"));
  h.click(ControlRole::Button, "Aplicar alterações");
  const auto updates = of_kind<cmd::UpdateLive>(h.fake.drain());
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].request, 7u) << "the change counter plus one";
  EXPECT_EQ(updates[0].publication, 41u) << "the session's revision of the running transmission";
  EXPECT_EQ(updates[0].change.source, kMonitor);
  EXPECT_EQ(updates[0].change.preset.fps, 60u);
  EXPECT_EQ(h.app().pending_live_change, std::optional<std::uint64_t>(7));
  EXPECT_TRUE(h.app().transmit_window.open) << "applying leaves the dialog open";
}

TEST_F(TransmitDialog, AChangeBeingAppliedMakesTheFormReadOnly) {
  h.write_state([](auto& s) {
    s.phase = session::SessionPhase::Live;
    s.live_updates = true;
    s.live_change_pending = true;
    s.live_config = session::LiveConfig{std::nullopt, settings::Preset{}, kMonitor};
  });
  open();
  EXPECT_FALSE(node(h, ControlRole::Button, "Aplicar alterações").description.enabled);
  EXPECT_TRUE(shown(h, ControlRole::Label, "Aplicando alterações…"));
  EXPECT_FALSE(node(h, ControlRole::ComboBox, "Original").description.enabled) << "the resolution combo";
  EXPECT_FALSE(node(h, ControlRole::Selectable, "Janela").description.enabled);

  h.write_state([](auto& s) {
    s.live_change_pending = false;
    s.live_change_refused = session::LiveChangeRefused{std::string("o codificador não aceita a mudança"), 3};
  });
  h.frame();
  EXPECT_TRUE(node(h, ControlRole::Button, "Aplicar alterações").description.enabled);
  EXPECT_TRUE(shown(h, ControlRole::Label, "o codificador não aceita a mudança"));
  EXPECT_FALSE(shown(h, ControlRole::Label, "Aplicando alterações…"));
}

TEST_F(TransmitDialog, WithoutTheLiveChangeFlagOnlyStopping) {
  h.write_state([](auto& s) {
    s.phase = session::SessionPhase::Live;
    s.live_updates = false;
    s.live_config = session::LiveConfig{std::nullopt, settings::Preset{}, kMonitor};
  });
  open();
  EXPECT_FALSE(node(h, ControlRole::Button, "Aplicar alterações").description.enabled);
  EXPECT_FALSE(node(h, ControlRole::ComboBox, "Original").description.enabled);
  h.fake.drain();
  h.click(ControlRole::Button, "Encerrar transmissão");
  const auto commands = h.fake.drain();
  EXPECT_EQ(of_kind<cmd::StopLive>(commands).size(), 1u);
  EXPECT_EQ(of_kind<cmd::CloseTransmitPreview>(commands).size(), 1u) << "closed while live";
  EXPECT_FALSE(h.app().transmit_window.open);
}

TEST_F(TransmitDialog, TheObsSectionOnlyWithTheRoomsFlag) {
  open();
  EXPECT_FALSE(shown(h, ControlRole::Button, "Transmitir com OBS Studio"));
  h.write_state([](auto& s) { s.room_whip = true; });
  h.frame();
  EXPECT_TRUE(shown(h, ControlRole::Button, "Transmitir com OBS Studio"));
}

TEST_F(TransmitDialog, AMissingOverlayCameraBlocksTheStartUnlessAScanRuns) {
  h.app().settings.camera_overlay = settings::CameraOverlay{
      "/dev/video-gone", "Antiga", kMode, settings::CameraCorner::BottomRight, settings::OverlaySize::Medium};
  ASSERT_FALSE(h.scans.empty());
  ASSERT_TRUE(h.scans.back().try_send(std::vector<CaptureSource>{}).has_value());
  h.frame();
  open();
  EXPECT_FALSE(node(h, ControlRole::Button, "Iniciar Transmissão").description.enabled);
  EXPECT_TRUE(shown(h, ControlRole::Label, "A câmera escolhida não foi encontrada"));
  h.app().refresh_capture_sources();
  ASSERT_TRUE(h.app().camera_scan.has_value());
  h.frame();
  EXPECT_TRUE(node(h, ControlRole::Button, "Iniciar Transmissão").description.enabled);
  EXPECT_FALSE(shown(h, ControlRole::Label, "A câmera escolhida não foi encontrada"));
}

// What the pipeline was when its last reference went: the weak reference runs while it is disposed, before its
// memory is freed, so its state can still be read.
struct Disposal {
  bool gone = false;
  GstState state = GST_STATE_VOID_PENDING;
};
void finalized(gpointer data, GObject* object) {
  auto* d = static_cast<Disposal*>(data);
  d->gone = true;
  d->state = GST_STATE(GST_ELEMENT(object));
}

TEST_F(TransmitDialog, ThePreviewPipelineIsShutAndReleasedBeforeTheStart) {
  gst_init(nullptr, nullptr);
  ASSERT_TRUE(h.scans.back().try_send(std::vector<CaptureSource>{kDialogWebcam}).has_value());
  h.frame();
  local_preview::LocalPreview preview;
  preview.camera = "/dev/video-test";
  preview.mode = kMode;
  GError* error = nullptr;
  preview.pipeline = media::GstRef<GstElement>::adopt(gst_parse_launch("videotestsrc is-live=true ! fakesink", &error));
  ASSERT_EQ(error, nullptr);
  ASSERT_NE(gst_element_set_state(preview.pipeline.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  Disposal disposal;
  g_object_weak_ref(G_OBJECT(preview.pipeline.get()), finalized, &disposal);
  GstElement* watched = preview.pipeline.get();
  h.app().transmit_window.preview = std::make_unique<local_preview::LocalPreview>(std::move(preview));
  h.app().selected_source = kDialogWebcam;
  h.app().source_kind = 2;
  open();
  ASSERT_NE(h.app().transmit_window.preview, nullptr) << "the form's camera keeps its preview";
  EXPECT_EQ(h.app().transmit_window.preview->pipeline.get(), watched);
  EXPECT_TRUE(shown(h, ControlRole::ComboBox, "1280×720 · 30 fps")) << "the camera's format row";
  EXPECT_TRUE(shown(h, ControlRole::Label, "A câmera transmite só vídeo."));
  h.fake.drain();
  h.click(ControlRole::Button, "Iniciar Transmissão");
  EXPECT_TRUE(disposal.gone) << "the pipeline was released";
  EXPECT_EQ(disposal.state, GST_STATE_NULL) << "and shut before that";
  EXPECT_EQ(h.app().transmit_window.preview, nullptr);
  const auto starts = of_kind<cmd::StartLive>(h.fake.drain());
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].source, kDialogWebcam);
  EXPECT_FALSE(starts[0].overlay.has_value()) << "a camera source carries no overlay";
}

// A started camera: its own format is sent without sound, and the screen's height, sound and overlay stay stored.
TEST_F(TransmitDialog, AStartedCameraKeepsTheScreensHeightSoundAndOverlay) {
  ASSERT_TRUE(h.scans.back().try_send(std::vector<CaptureSource>{kDialogWebcam}).has_value());
  h.frame();
  const settings::CameraOverlay overlay{"/dev/video-test", "Webcam", kMode, settings::CameraCorner::TopLeft,
                                        settings::OverlaySize::Small};
  h.app().settings.preset.height = 1080;
  h.app().settings.preset.audio = true;
  h.app().settings.camera_overlay = overlay;
  h.app().selected_source = kDialogWebcam;
  h.app().source_kind = 2;
  open();
  h.app().transmit_window.form->preset.fps = 15;
  h.frame();
  h.fake.drain();
  h.click(ControlRole::Button, "Iniciar Transmissão");
  const auto starts = of_kind<cmd::StartLive>(h.fake.drain());
  ASSERT_EQ(starts.size(), 1u);
  auto running = starts[0].preset;
  running.height.reset();
  running.audio = false;
  h.write_state([&](auto& s) {
    s.phase = session::SessionPhase::Live;
    s.live_config = session::LiveConfig{std::nullopt, running, kDialogWebcam, true};
    s.start_result = session::StartResult{starts[0].request, std::nullopt};
  });
  h.frame();
  EXPECT_FALSE(h.app().transmit_window.open);
  EXPECT_EQ(h.app().settings.preset.fps, 15u);
  EXPECT_EQ(h.app().settings.preset.height, std::optional<std::uint32_t>(1080));
  EXPECT_TRUE(h.app().settings.preset.audio);
  EXPECT_EQ(h.app().settings.camera_overlay, std::optional(overlay));
  EXPECT_EQ(h.app().selected_source, std::optional(kDialogWebcam));
  EXPECT_EQ(h.app().source_kind, 2);
  EXPECT_EQ(h.app().settings.source_label, capture::source_label(kDialogWebcam));
}

TEST_F(TransmitDialog, CameraTileWithNoCamera) {
  ASSERT_TRUE(h.app().camera_scan.has_value()) << "the first scan still runs";
  open();
  h.click(ControlRole::Selectable, "Câmera");
  EXPECT_FALSE(h.app().transmit_window.form->source.has_value());
  EXPECT_TRUE(shown(h, ControlRole::ComboBox, "Procurando câmeras…"));
  ASSERT_TRUE(h.scans.back().try_send(std::vector<CaptureSource>{}).has_value());
  h.advance(std::chrono::milliseconds(200));
  h.frame();
  h.frame();
  EXPECT_FALSE(h.app().camera_scan.has_value());
  EXPECT_TRUE(shown(h, ControlRole::ComboBox, "Selecione uma fonte"));
  EXPECT_FALSE(node(h, ControlRole::Button, "Iniciar Transmissão").description.enabled);
  h.click(ControlRole::Selectable, "Monitor");
  EXPECT_EQ(h.app().transmit_window.form->source, std::optional<CaptureSource>(kMonitor)) << "the first monitor";
}

TEST_F(TransmitDialog, RemoteControlSwitchInTheForm) {
  h.app().encoders = {{settings::VideoCodec::H264, {"x264enc", false}}};
  open();
  h.app().transmit_window.form->preset.kbps = 6000;
  h.frame();
  h.click(ControlRole::Button, "Opções avançadas · 6 Mb/s · SDR");
  scroll_body_down(h, size);
  h.click(ControlRole::CheckBox, "Controle remoto");
  const auto& preset = h.app().transmit_window.form->preset;
  EXPECT_EQ(preset.mode, settings::PresetMode::RemoteControl);
  EXPECT_EQ(preset.kbps, 20000u);
  EXPECT_TRUE(shown(h, ControlRole::Button, "Opções avançadas · 20 Mb/s · SDR"));
  EXPECT_TRUE(shown(h, ControlRole::ComboBox, "30 FPS")) << "four choices: a combo box";
}

TEST_F(TransmitDialog, TypedBitRate) {
  open();
  h.click(ControlRole::Button, "Opções avançadas · 6 Mb/s · SDR");
  const auto field = node(h, ControlRole::SpinValue, "Taxa de bits (Mb/s)");
  h.window().click(field.centre());
  h.frame();
  h.frame();
  h.window().type("2.5");
  h.frame();
  h.window().key(SDL_SCANCODE_RETURN);
  h.frame();
  EXPECT_EQ(h.app().transmit_window.form->preset.kbps, 2500u);
}

TEST_F(TransmitDialog, EscapeClosesTheDialog) {
  open();
  h.window().key(SDL_SCANCODE_ESCAPE);
  h.frame();
  EXPECT_FALSE(h.app().transmit_window.open);
  EXPECT_FALSE(h.app().transmit_window.form.has_value());
}

// Escape with a drop-down of the form open closes the drop-down only: the form and its draft stay, and the key
// reaches nothing after the form.
TEST_F(TransmitDialog, EscapeInADropDownClosesOnlyTheDropDown) {
  open();
  h.app().transmit_window.form->preset.kbps = 12000;
  h.app().prefs_window.open = false;
  h.frame();
  h.click(ControlRole::ComboBox, "Original");
  h.frame();
  ASSERT_NE(GImGui->OpenPopupStack.Size, 1) << "the drop-down is open";
  h.window().key(SDL_SCANCODE_ESCAPE);
  h.frame();
  EXPECT_EQ(GImGui->OpenPopupStack.Size, 1) << "the drop-down closed";
  EXPECT_TRUE(h.app().transmit_window.open) << "the form stays";
  ASSERT_TRUE(h.app().transmit_window.form.has_value());
  EXPECT_EQ(h.app().transmit_window.form->preset.kbps, 12000u) << "with its draft";
  // The next Escape closes the form.
  h.window().key(SDL_SCANCODE_ESCAPE);
  h.frame();
  EXPECT_FALSE(h.app().transmit_window.open);
}

// The form of a running transmission starts from the pointer choice the transmission runs with, not the stored one,
// so applying another change keeps the pointer as it is.
TEST_F(TransmitDialog, TheLiveFormShowsTheRunningPointerChoice) {
  h.app().settings.show_cursor = true;
  h.write_state([](auto& s) {
    s.phase = session::SessionPhase::Live;
    s.live_updates = true;
    s.live_config = session::LiveConfig{std::nullopt, settings::Preset{}, kMonitor, false};
  });
  h.frame();
  open();
  h.click(ControlRole::Button, "Opções avançadas · 6 Mb/s · SDR");
  scroll_body_down(h, size);
  EXPECT_EQ(node(h, ControlRole::CheckBox, "Mostrar cursor").description.selected, std::optional<bool>(false));
  h.fake.drain();
  h.click(ControlRole::Button, "Aplicar alterações");
  const auto updates = of_kind<cmd::UpdateLive>(h.fake.drain());
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_FALSE(updates[0].show_pointer);
}

// The bar's and the dock's configuration button of a live transmission without the mixer opens the form, also
// where the button lies outside the form's place on the screen.
TEST_F(TransmitDialog, TheConfigurationButtonOfALiveBarWithoutMixerOpensTheForm) {
  for (const bool compact : {false, true}) {
    h.app().mixer_available = false;
    h.app().settings.compact_mode = compact;
    h.write_state([](auto& s) {
      s.phase = session::SessionPhase::Live;
      s.live_updates = true;
      s.live_config = session::LiveConfig{std::nullopt, settings::Preset{}, kMonitor, true};
    });
    h.frame();
    const auto& button = node(h, ControlRole::Button, "Consultar configuração da transmissão");
    ASSERT_GT(button.min.y, 810) << "below the form's place";
    h.click(ControlRole::Button, "Consultar configuração da transmissão");
    h.frame();
    EXPECT_TRUE(h.app().transmit_window.open) << compact;
    EXPECT_TRUE(shown(h, ControlRole::Label, "Ajustar transmissão")) << compact;
    h.app().transmit_window.open = false;
    h.frame();
  }
}

struct NarrowDialog : TransmitDialog {
  NarrowDialog() : TransmitDialog({483, 900}) {}
};
struct WideDialog : TransmitDialog {
  WideDialog() : TransmitDialog({484, 900}) {}
};

// The dialog is the window less the modal's 16-point margins and the 32 points around the modal.
TEST_F(NarrowDialog, PaddingAndMainButtonBelow420) {
  open();
  const auto& start = node(h, ControlRole::Button, "Iniciar Transmissão");
  const auto& cancel = node(h, ControlRole::Button, "Cancelar configuração de transmissão");
  EXPECT_FLOAT_EQ(start.max.x - start.min.x, 180);
  EXPECT_FLOAT_EQ(cancel.min.x, 32 + 16);
  EXPECT_FLOAT_EQ(start.max.x, 483 - 32 - 16);
}

TEST_F(WideDialog, PaddingAndMainButtonFrom420) {
  open();
  const auto& start = node(h, ControlRole::Button, "Iniciar Transmissão");
  const auto& cancel = node(h, ControlRole::Button, "Cancelar configuração de transmissão");
  EXPECT_FLOAT_EQ(start.max.x - start.min.x, 208);
  EXPECT_FLOAT_EQ(cancel.min.x, 32 + 24);
  EXPECT_FLOAT_EQ(start.max.x, 484 - 32 - 24);
}

// The OBS card, in a room that offers WHIP.
struct ObsCard : TransmitDialog {
  ObsCard() {
    h.write_state([](auto& s) { s.room_whip = true; });
    h.app().obs_hooks.installed = [this] { return installed; };
    h.app().obs_hooks.running = [this] { return running; };
    h.app().obs_hooks.write_profile = [this](const obs::WhipGrant& grant, const obs::ObsProfile&) {
      grants.push_back(grant);
      return std::expected<void, obs::ObsError>();
    };
    open();
    h.click(ControlRole::Button, "Transmitir com OBS Studio");
    scroll_body_down(h, size);
  }
  bool installed = true;
  bool running = false;
  std::vector<obs::WhipGrant> grants;
};

TEST_F(ObsCard, ButtonsAndWhatTheySend) {
  EXPECT_TRUE(node(h, ControlRole::Button, "Gerar configurações para OBS via WHIP").description.enabled);
  EXPECT_TRUE(node(h, ControlRole::Button, "Configurar OBS e transmitir").description.enabled);
  h.app().obs_token_revealed = true;
  h.fake.drain();
  h.click(ControlRole::Button, "Gerar configurações para OBS via WHIP");
  auto requests = of_kind<cmd::RequestWhipToken>(h.fake.drain());
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].color, protocol::ColorSpec{});
  EXPECT_FALSE(h.app().obs_token_revealed) << "asking for a plain token masks it again";

  installed = false;
  h.click(ControlRole::Button, "Configurar OBS e transmitir");
  EXPECT_TRUE(of_kind<cmd::RequestWhipToken>(h.fake.drain()).empty());
  EXPECT_FALSE(h.app().pending_obs_launch.has_value());
  ASSERT_FALSE(h.app().toasts.empty());
  EXPECT_EQ(h.app().toasts.back().text, "OBS Studio não encontrado neste computador");

  installed = true;
  running = true;
  h.click(ControlRole::Button, "Configurar OBS e transmitir");
  EXPECT_EQ(h.app().toasts.back().text, "feche o OBS antes: ele regrava o perfil ao sair");
  EXPECT_FALSE(h.app().pending_obs_launch.has_value());

  running = false;
  h.click(ControlRole::Button, "Configurar OBS e transmitir");
  requests = of_kind<cmd::RequestWhipToken>(h.fake.drain());
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].color.depth, protocol::BitDepth::Eight) << "the SDR profile's description";
  ASSERT_TRUE(h.app().pending_obs_launch.has_value());
  EXPECT_FALSE(node(h, ControlRole::Button, "Configurar OBS e transmitir").description.enabled)
      << "disabled while a launch waits";
}

TEST_F(ObsCard, AFullQueueLeavesNoPendingLaunch) {
  h.fake.drain();
  for (std::size_t i = 0; i < session::kCommandQueue; ++i)
    ASSERT_TRUE(h.app().send_session_command(cmd::StopLive{}));
  h.click(ControlRole::Button, "Configurar OBS e transmitir");
  EXPECT_FALSE(h.app().pending_obs_launch.has_value());
  EXPECT_TRUE(node(h, ControlRole::Button, "Configurar OBS e transmitir").description.enabled);
}

TEST_F(ObsCard, AGrantWithALaunchPendingWritesTheProfileOnce) {
  h.click(ControlRole::Button, "Configurar OBS e transmitir");
  ASSERT_TRUE(h.app().pending_obs_launch.has_value());
  const auto now = h.app().now();
  h.write_state([&](auto& s) {
    s.whip_token = session::WhipTokenView{"http://127.0.0.1:8787/whip", "segredo",
                                          now + std::chrono::minutes(59) + std::chrono::seconds(7)};
  });
  h.frame();
  h.frame();
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(grants[0].endpoint, "http://127.0.0.1:8787/whip");
  EXPECT_EQ(grants[0].token, "segredo");
  EXPECT_FALSE(h.app().pending_obs_launch.has_value());
  ASSERT_FALSE(h.app().toasts.empty());
  EXPECT_EQ(h.app().toasts.back().text.rfind("OBS aberto, já transmitindo para esta sala. ", 0), 0u);
  EXPECT_TRUE(shown(h, ControlRole::Label, "Expira em 59:07 se não for usado."));
  EXPECT_TRUE(shown(h, ControlRole::Label, "••••••••••••••••")) << "the token starts masked";

  h.click(ControlRole::Button, "Configurar OBS e transmitir");
  h.frame();
  EXPECT_EQ(grants.size(), 1u) << "the token held at the request is not a new grant";
  h.advance(std::chrono::hours(1));
  h.frame();
  EXPECT_FALSE(shown(h, ControlRole::Label, "Endpoint WHIP")) << "expired: no token block";
}

// While the session waits for the server's answer to a token request, neither button asks again.
TEST_F(ObsCard, ARequestInFlightGreysBothButtons) {
  h.write_state([](auto& s) { s.whip_requests = 1; });
  h.frame();
  EXPECT_FALSE(node(h, ControlRole::Button, "Gerar configurações para OBS via WHIP").description.enabled);
  EXPECT_FALSE(node(h, ControlRole::Button, "Configurar OBS e transmitir").description.enabled);
  h.write_state([](auto& s) { s.whip_answers = 1; });
  h.frame();
  EXPECT_TRUE(node(h, ControlRole::Button, "Gerar configurações para OBS via WHIP").description.enabled);
  EXPECT_TRUE(node(h, ControlRole::Button, "Configurar OBS e transmitir").description.enabled);
}

// A refused request answers without a token: the launch is dropped and the button is usable again.
TEST_F(ObsCard, ARefusedRequestFreesTheButton) {
  h.click(ControlRole::Button, "Configurar OBS e transmitir");
  ASSERT_TRUE(h.app().pending_obs_launch.has_value());
  h.write_state([](auto& s) { s.whip_requests = 1; });
  h.frame();
  EXPECT_FALSE(node(h, ControlRole::Button, "Configurar OBS e transmitir").description.enabled);
  h.write_state([](auto& s) { s.whip_answers = 1; });
  h.frame();
  h.frame();
  EXPECT_FALSE(h.app().pending_obs_launch.has_value());
  EXPECT_TRUE(grants.empty());
  EXPECT_TRUE(node(h, ControlRole::Button, "Configurar OBS e transmitir").description.enabled);
}

// A launch still waiting when the room ends is dropped: a token of the next room does not start OBS.
TEST_F(ObsCard, LeavingTheRoomDropsAWaitingLaunch) {
  h.click(ControlRole::Button, "Configurar OBS e transmitir");
  ASSERT_TRUE(h.app().pending_obs_launch.has_value());
  h.write_state([](auto& s) { s.phase = session::SessionPhase::Idle; });
  h.frame();
  EXPECT_FALSE(h.app().pending_obs_launch.has_value());
  const auto now = h.app().now();
  h.write_state([&](auto& s) {
    s.phase = session::SessionPhase::InRoom;
    s.whip_token = session::WhipTokenView{"http://127.0.0.1:8787/whip", "outra-sala", now + std::chrono::minutes(10)};
  });
  h.frame();
  h.frame();
  EXPECT_TRUE(grants.empty());
}

TEST_F(ObsCard, ABitRateChangeRebuildsTheCacheAndNotesAreNeverDoubled) {
  auto& form = *h.app().transmit_window.form;
  ASSERT_TRUE(form.obs_card.has_value());
  const auto first = form.obs_card->probed;
  const auto first_summary = form.obs_card->summary;
  h.advance(std::chrono::seconds(1));
  h.frame();
  EXPECT_EQ(form.obs_card->probed, first) << "nothing changed: no new probe within 5 s";
  form.preset.kbps = 9000;
  h.frame();
  EXPECT_EQ(form.obs_card->probed, h.app().now()) << "a new preset makes a new cache";
  EXPECT_EQ(form.obs_card->preset.kbps, 9000u);
  EXPECT_NE(form.obs_card->summary, first_summary);

  h.app().obs_hooks.extra_notes = [](const obs::ObsProfile& profile) {
    auto notes = obs::profile_notes(profile);
    notes.push_back("OBS sem saída WHIP");
    notes.push_back("OBS sem saída WHIP");
    return notes;
  };
  h.advance(std::chrono::seconds(5));
  h.frame();
  const auto& notes = form.obs_card->notes;
  EXPECT_EQ(std::count(notes.begin(), notes.end(), "OBS sem saída WHIP"), 1);
  for (const auto& note : notes)
    EXPECT_EQ(std::count(notes.begin(), notes.end(), note), 1) << note;
}

}  // namespace
}  // namespace zorvane::ui
