// The seven sections, the row table and the search over it.
#include <fmt/format.h>
#include <glib.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "app/ui/prefs/prefs.hpp"
#include "app/ui/prefs/row_controls.hpp"

namespace zorvane::ui::prefs {

namespace {
using S = PrefSection;
using B = PrefBadge;
namespace C = control;

constexpr SectionInfo kSectionTable[] = {
    {"Geral", "Servidor, inicialização, bandeja, Discord e atualizações."},
    {"Aparência", "Tema, tamanho da interface, modo compacto e tela cheia."},
    {"Assistir", "Como o vídeo chega e aparece na sua tela."},
    {"Transmitir", "Captura e clipes da sua transmissão."},
    {"Controle remoto", "Separado por papel: quando você joga e quando jogam na sua tela."},
    {"Atalhos", "Todos os atalhos do app num lugar só."},
    {"Avançado", "Diagnóstico e registros."},
};
static_assert(std::size(kSectionTable) == std::size_t(PrefSection::Count));

const std::array<PrefRow, kRowCount> kRowTable = {{
    PrefRow{"CONEXÃO", "Servidor padrão", "Usado quando o link não informa o servidor.", std::nullopt, 0, S::General,
            std::nullopt, false, C::Custom{controls::server_url}},
    PrefRow{"CONEXÃO", "Abrir links do Discord neste app", "Os convites zorvane:// abrem aqui.", std::nullopt, 1,
            S::General, std::nullopt, false, C::Custom{controls::open_links}},
    PrefRow{"INICIALIZAÇÃO E BANDEJA", "Iniciar minimizado",
            "Abre direto na bandeja; sem host de bandeja, a janela aparece.", std::nullopt, 2, S::General, std::nullopt,
            false, C::Switch{&settings::Settings::start_minimized}},
    PrefRow{"INICIALIZAÇÃO E BANDEJA", "Iniciar com o sistema", "Abre o AppImage ao entrar na sessão.",
            "Grava ~/.config/autostart/zorvane-app.desktop apontando para este AppImage; desligar apaga o arquivo. Com "
            "\"Iniciar minimizado\" ligado, o app abre na bandeja. A atualização troca o AppImage no mesmo caminho, "
            "então a entrada continua valendo; se você mover o arquivo, ligue de novo. Rodando pelo .tar.gz, a opção "
            "fica indisponível.",
            3, S::General, std::nullopt, false, C::Custom{controls::autostart}},
    PrefRow{"INICIALIZAÇÃO E BANDEJA", "Fechar minimiza para a bandeja",
            "O app continua na sala com a janela escondida.",
            "O ícone fica na área de notificação. No GNOME, habilite a extensão AppIndicator; no i3, o i3bar não tem "
            "bandeja: use um painel com tray (polybar, stalonetray). Sem host, fechar encerra o app em vez de esconder "
            "a janela.",
            4, S::General, std::nullopt, false, C::Switch{&settings::Settings::close_to_tray}},
    PrefRow{"INICIALIZAÇÃO E BANDEJA", "Parar de assistir na bandeja", "Economiza rede e GPU com a janela escondida.",
            std::nullopt, 5, S::General, std::nullopt, false, C::Switch{&settings::Settings::tray_stop_watching}},
    PrefRow{"DISCORD", "Mostrar minha atividade", "Precisa da atividade ligada no Discord.",
            "Com o Discord aberto, o seu perfil mostra se você está transmitindo, assistindo ou na sala, com um botão "
            "para a página. Precisa de \"Exibir a atividade atual como mensagem de status\" ligado nas configurações "
            "do Discord.",
            6, S::General, std::nullopt, false, C::Switch{&settings::Settings::discord_presence}},
    PrefRow{"ATUALIZAÇÕES", "Verificar atualizações ao abrir", "A versão nova é baixada sozinha e vale ao reabrir.",
            "Ao abrir e a cada 6 h, o app lê o manifesto. Com o AppImage numa pasta em que você pode escrever, a "
            "versão nova é baixada quando você não está numa sala, conferida (tamanho e SHA-256) e trocada no mesmo "
            "arquivo; ela vale na próxima vez que o app abrir, e Reiniciar agora (em Versão instalada) reabre na hora. "
            "Desligado, nada é verificado sozinho.",
            7, S::General, std::nullopt, false, C::Switch{&settings::Settings::check_updates}},
    PrefRow{"ATUALIZAÇÕES", "Versão instalada", std::nullopt, std::nullopt, 8, S::General, std::nullopt, false,
            C::Custom{controls::update}},
    PrefRow{"INTERFACE", "Tema", std::nullopt, std::nullopt, 9, S::Appearance, std::nullopt, false,
            C::Custom{controls::theme}},
    PrefRow{"INTERFACE", "Tamanho da interface", "Ctrl+0 volta para 100 %.", std::nullopt, 10, S::Appearance,
            std::nullopt, false, C::Custom{controls::ui_scale}},
    PrefRow{"INTERFACE", "Modo compacto", "Os vídeos ocupam a janela toda.",
            "A barra de controles e a lista de participantes ficam escondidas e aparecem quando o mouse encosta na "
            "borda de baixo ou da esquerda; Ctrl+B prende a lista aberta.",
            11, S::Appearance, std::nullopt, false, C::Switch{&settings::Settings::compact_mode}},
    PrefRow{"TELA CHEIA", "Monitor da tela cheia", "Vale para a manual e para a automática.",
            "Vale para a tela cheia manual (F, duplo clique, botão do player) e para a automática ao receber o "
            "controle. \"Onde a janela está\" usa o monitor da janela; um monitor da lista que não estiver ligado cai "
            "no principal. Ao sair, a janela volta para onde estava.",
            12, S::Appearance, std::nullopt, false, C::Custom{controls::fullscreen_monitor}},
    PrefRow{"RECEPÇÃO", "Modo de recepção", "Baixa latência tira o buffer do vídeo.",
            "Vale para as transmissões que você começar a assistir depois de mudar. Baixa latência: sem jitter buffer, "
            "cada quadro aparece assim que é decodificado e um pacote perdido descarta o quadro até o próximo "
            "keyframe. Para jogar com controle remoto na mesma rede; fora dela a imagem pode travar. Com controle "
            "concedido, clique no vídeo para controlar; Ctrl+Alt+Shift+F11 devolve o teclado e o mouse.",
            13, S::Watch, std::nullopt, false, C::Custom{controls::watch_mode}},
    PrefRow{
        "RECEPÇÃO", "Conexão direta (P2P)", "Direto entre os PCs com uma pessoa assistindo.",
        "Com uma pessoa só assistindo (e ela também com a opção ligada), vídeo, áudio e controle vão direto entre os "
        "dois computadores, sem passar pelo servidor; com uma segunda pessoa, ou se a conexão direta não sair em 10 s, "
        "tudo passa pelo servidor sozinho (a imagem pisca na troca). Sem servidor de mídia na sala, todos ficam em "
        "conexão direta, e esta opção não muda nada. Vale ao entrar na sala. A faixa do controle mostra P2P ou SFU.",
        14, S::Watch, std::nullopt, false, C::Custom{controls::p2p_direct}},
    PrefRow{"RECEPÇÃO", "VSync", "Cadência regular, com um pouco mais de espera.",
            "Mostra cada quadro em sincronia com o painel: cadência regular e sem rasgos, com até um período do painel "
            "de espera a mais (8 ms a 120 Hz). Desligado, o quadro aparece assim que fica pronto. Vale ao reabrir o "
            "app; é o mesmo que ZORVANE_VSYNC=1.",
            15, S::Watch, B::Restart, false, C::Switch{&settings::Settings::vsync}},
    PrefRow{"RECEPÇÃO", "Saída HDR", "Vídeo HDR10 com as altas luzes numa tela em HDR.", std::nullopt, 16, S::Watch,
            B::Restart, true, C::None{}},
    PrefRow{"ESTATÍSTICAS NA TELA", "Estatísticas na tela", "Ctrl+Alt+Shift+F8 alterna sem abrir nada.",
            "Sobre o vídeo em tela cheia e sobre o vídeo que você controla, sem abrir o menu: latência do vídeo e da "
            "entrada, quadros e descartes por lugar e o gargalo provável.",
            17, S::Watch, std::nullopt, false, C::Custom{controls::stats_overlay}},
    PrefRow{"ESTATÍSTICAS NA TELA", "Canto", std::nullopt, std::nullopt, 18, S::Watch, std::nullopt, false,
            C::Custom{controls::stats_corner}},
    PrefRow{"TELA", "Atalho para trocar de monitor",
            "Põe o próximo monitor no ar com a mesma qualidade; funciona com o jogo em foco.", std::nullopt, 19,
            S::Transmit, std::nullopt, false, C::Hotkey{2}},
    PrefRow{"CAPTURA", "Captura a 120 FPS", "Só com monitor e conteúdo a 120 Hz.",
            "Mostra 120 FPS na tela de transmissão. Só há 120 quadros diferentes com monitor de 120 Hz ou mais e "
            "conteúdo a 120; no Wayland o portal pode entregar só 60 (o compositor decide), e o resto são quadros "
            "repetidos. Suba o bitrate junto.",
            20, S::Transmit, B::Experimental, false, C::Custom{controls::capture_120fps}},
    PrefRow{"CLIPES", "Duração do clipe", "Cerca de 75 MB na memória a cada 30 s a 20 Mb/s.",
            "O clipe de quem você assiste sai pelo botão de clipe no player de cada transmissão. Clipes de "
            "transmissões VP8, como as do navegador, saem em .webm.",
            21, S::Transmit, std::nullopt, false, C::Custom{controls::clip_seconds}},
    PrefRow{"CLIPES", "Pasta dos clipes", std::nullopt, std::nullopt, 22, S::Transmit, std::nullopt, false,
            C::Custom{controls::clip_folder}},
    PrefRow{"CLIPES", "Atalho do clipe", "Funciona com o jogo em foco.", std::nullopt, 23, S::Transmit, std::nullopt,
            false, C::Hotkey{0}},
    PrefRow{"QUANDO VOCÊ CONTROLA OU JOGA", "Tela cheia ao receber o controle", std::nullopt,
            "Quando o dono da transmissão atende um pedido seu de controle, o vídeo dela vai para tela cheia no "
            "monitor de \"Monitor da tela cheia\"; ao perder o controle, a janela volta como estava. Um controle que "
            "você não pediu não abre tela cheia nem captura nada: o aviso diz como assumir (clique no vídeo, ou F na "
            "transmissão). O botão no topo da tela fica sempre visível (arraste para mudar de lugar): com o mouse nele "
            "abre o menu com som, modo do mouse, cursor do host, latência e os itens para pausar, soltar, parar de "
            "controlar e sair da tela cheia; no modo relativo (jogo), Ctrl+Alt+Shift+F9 pausa a captura e abre o menu, "
            "e Ctrl+Alt+Shift+F9 de novo ou um clique no vídeo retoma.",
            24, S::RemoteControl, std::nullopt, false, C::Switch{&settings::Settings::auto_fullscreen_on_control}},
    PrefRow{"QUANDO VOCÊ CONTROLA OU JOGA", "Capturar teclado e mouse na tela cheia",
            "Ctrl+Alt+Shift+F11 devolve os dois.",
            "Em tela cheia numa transmissão que você controla, o teclado e o mouse já vão para o host, sem clicar no "
            "vídeo. Ctrl+Alt+Shift+F11 devolve os dois; Esc só sai da tela cheia depois disso.",
            25, S::RemoteControl, std::nullopt, false, C::Switch{&settings::Settings::capture_on_fullscreen}},
    PrefRow{"QUANDO VOCÊ CONTROLA OU JOGA", "Enviar meus controles de jogo",
            "Xbox e compatíveis viram controles no host.",
            "Os controles de jogo deste PC viram controles Xbox 360 no host enquanto você controla a transmissão e "
            "esta janela tem o foco; no Linux são lidos por /dev/input (evdev), e a vibração do host ainda não volta. "
            "Pausar a captura (Ctrl+Alt+Shift+F9) ou trocar de janela solta o controle.",
            26, S::RemoteControl, std::nullopt, false, C::Switch{&settings::Settings::send_gamepad}},
    PrefRow{"QUANDO VOCÊ CONTROLA OU JOGA", "Cursor do host", "Também no menu do controle.", std::nullopt, 27,
            S::RemoteControl, std::nullopt, false, C::Custom{controls::host_cursor}},
    PrefRow{"QUANDO JOGAM NA SUA TELA", "Driver de controle (uinput)",
            "Precisa de /dev/uinput (grupo input ou regra udev).",
            "Só o PC que transmite precisa dele, para receber os controles de jogo de quem joga. No Linux são os "
            "dispositivos virtuais do uinput: /dev/uinput precisa ser gravável (grupo input ou regra udev). Sem ele, "
            "os controles dos jogadores não chegam ao jogo.",
            28, S::RemoteControl, std::nullopt, false, C::Custom{controls::uinput}},
    PrefRow{"QUANDO JOGAM NA SUA TELA", "Revogar o controle após", std::nullopt,
            "Sem teclado, mouse ou joystick de quem controla a sua tela por esse tempo, o controle é revogado e o "
            "registro diz por quê. O selo CONTROLADO do dock vira OCIOSO depois de 30 s sem entrada.",
            29, S::RemoteControl, std::nullopt, false, C::Custom{controls::idle_timeout}},
    PrefRow{"QUANDO JOGAM NA SUA TELA", "Atalho de pânico", "Revoga o controle e solta toda tecla.", std::nullopt, 30,
            S::RemoteControl, std::nullopt, false, C::Hotkey{1}},
    PrefRow{"QUE VOCÊ PODE TROCAR", "Salvar clipe da sua transmissão", std::nullopt, std::nullopt, 31, S::Hotkeys,
            std::nullopt, false, C::Hotkey{0}},
    PrefRow{"QUE VOCÊ PODE TROCAR", "Pânico: revogar o controle da sua tela", std::nullopt, std::nullopt, 32,
            S::Hotkeys, std::nullopt, false, C::Hotkey{1}},
    PrefRow{"QUE VOCÊ PODE TROCAR", "Trocar o monitor transmitido", std::nullopt, std::nullopt, 33, S::Hotkeys,
            std::nullopt, false, C::Hotkey{2}},
    PrefRow{"DURANTE O CONTROLE REMOTO", "Estatísticas na tela", std::nullopt, std::nullopt, 34, S::Hotkeys,
            std::nullopt, false, C::Fixed{"Ctrl+Alt+Shift+F8"}},
    PrefRow{"DURANTE O CONTROLE REMOTO", "Pausar ou retomar a captura", std::nullopt, std::nullopt, 35, S::Hotkeys,
            std::nullopt, false, C::Fixed{"Ctrl+Alt+Shift+F9"}},
    PrefRow{"DURANTE O CONTROLE REMOTO", "Soltar a captura", std::nullopt, std::nullopt, 36, S::Hotkeys, std::nullopt,
            false, C::Fixed{"Ctrl+Alt+Shift+F11"}},
    PrefRow{"NA SALA", "Lista de participantes", std::nullopt, std::nullopt, 37, S::Hotkeys, std::nullopt, false,
            C::Fixed{"Ctrl+B"}},
    PrefRow{"NA SALA", "Abrir a transmissão", std::nullopt, std::nullopt, 38, S::Hotkeys, std::nullopt, false,
            C::Fixed{"Alt+S"}},
    PrefRow{"NA SALA", "Tela cheia no vídeo", std::nullopt, std::nullopt, 39, S::Hotkeys, std::nullopt, false,
            C::Fixed{"F"}},
    PrefRow{"NA SALA", "Interface em 100 %", std::nullopt, std::nullopt, 40, S::Hotkeys, std::nullopt, false,
            C::Fixed{"Ctrl+0"}},
    PrefRow{"DIAGNÓSTICO", "Gravar a latência de cada quadro", "Telemetria de cada quadro em arquivo.",
            "Grava em arquivo a telemetria de cada quadro (captura → codificação → rede → decodificação → textura) "
            "para análise. As estatísticas na tela e no painel funcionam sempre. Vale para as transmissões e "
            "assistências iniciadas depois de ligar; é o mesmo que ZORVANE_TRACE_LATENCY=1.",
            41, S::Advanced, B::Diagnostics, false, C::Custom{controls::trace_latency}},
    PrefRow{"DIAGNÓSTICO", "Registros do app", "Um arquivo por execução.",
            "Procure por “sessão encerrada” para ver por que o app voltou à tela de entrada.", 42, S::Advanced,
            std::nullopt, false, C::Custom{controls::log_folder}},
}};

// Replacements after lower-casing; every other character stays as it is.
constexpr std::pair<std::string_view, std::string_view> kAccents[] = {
    {"à", "a"}, {"á", "a"}, {"â", "a"}, {"ã", "a"}, {"ä", "a"}, {"ç", "c"}, {"é", "e"},
    {"ê", "e"}, {"í", "i"}, {"ó", "o"}, {"ô", "o"}, {"õ", "o"}, {"ú", "u"}, {"ü", "u"},
};

}  // namespace

const std::array<SectionInfo, kSections>& sections() {
  static constexpr auto kTable = std::to_array(kSectionTable);
  return kTable;
}

std::string_view section_name(PrefSection section) {
  return kSectionTable[static_cast<std::size_t>(section)].name;
}

const std::array<PrefRow, kRowCount>& rows() {
  return kRowTable;
}

std::string trim(std::string_view text) {
  const auto* ws = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(ws);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(ws);
  return std::string(text.substr(first, last - first + 1));
}

std::string fold(std::string_view text) {
  std::string lower;
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    gchar* down = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
    lower = down;
    g_free(down);
  } else {
    lower = std::string(text);
  }
  std::string out;
  out.reserve(lower.size());
  for (std::size_t i = 0; i < lower.size();) {
    bool replaced = false;
    for (const auto& [from, to] : kAccents) {
      if (lower.compare(i, from.size(), from) == 0) {
        out += to;
        i += from.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += lower[i++];
  }
  return out;
}

namespace {
bool matches_folded(const PrefRow& row, const std::string& folded_query) {
  if (row.hidden) return false;
  if (folded_query.empty()) return true;
  const std::string_view texts[] = {row.group, row.label, row.description.value_or(""), row.details.value_or(""),
                                    section_name(row.section)};
  return std::any_of(std::begin(texts), std::end(texts),
                     [&](std::string_view t) { return fold(t).find(folded_query) != std::string::npos; });
}
}  // namespace

bool row_matches(const PrefRow& row, std::string_view query) {
  return matches_folded(row, fold(trim(query)));
}

std::size_t matching_rows(PrefSection section, std::string_view query) {
  const auto folded = fold(trim(query));
  return static_cast<std::size_t>(std::count_if(kRowTable.begin(), kRowTable.end(), [&](const PrefRow& r) {
    return r.section == section && matches_folded(r, folded);
  }));
}

std::vector<Group> visible_groups(PrefSection section, std::string_view query) {
  const auto trimmed = trim(query);
  const bool searching = !trimmed.empty();
  const auto folded = fold(trimmed);
  std::vector<Group> groups;
  for (const auto& r : kRowTable) {
    if (r.hidden) continue;
    std::string key;
    if (searching) {
      if (!matches_folded(r, folded)) continue;
      key = fmt::format("{} · {}", section_name(r.section), r.group);
    } else {
      if (r.section != section) continue;
      key = std::string(r.group);
    }
    auto it = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.heading == key; });
    if (it == groups.end()) {
      groups.push_back(Group{std::move(key), {}});
      it = std::prev(groups.end());
    }
    it->rows.push_back(&r);
  }
  return groups;
}

std::string results_heading(std::string_view query) {
  return fmt::format("Resultados para “{}”", trim(query));
}

std::string results_count(std::size_t rows) {
  return fmt::format("{} {} em todas as categorias", rows, rows == 1 ? "opção" : "opções");
}

ImVec2 window_size(ImVec2 screen) {
  return ImVec2(std::clamp(screen.x - 32, 320.0f, 920.0f), std::clamp(screen.y - 48, 240.0f, 680.0f));
}

}  // namespace zorvane::ui::prefs
