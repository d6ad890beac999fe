#include "options.hpp"

#include <fmt/format.h>

#include <boost/asio/ip/address.hpp>
#include <charconv>

#include "protocol/ascii.hpp"
#include "protocol/ids.hpp"

namespace zorvane::roomserver {
namespace {

using protocol::parse_decimal;

constexpr std::string_view kHelp =
    R"(zorvane-roomserver: servidor de salas local do Zorvane (sinalização, salas, rotas diretas e servidor de mídia)

Uso: zorvane-roomserver [opções]

Rede:
  --listen ENDEREÇO:PORTA   onde ouvir (padrão 127.0.0.1:8787; IPv6 entre colchetes, como [::1]:8787;
                            0.0.0.0:8787 para a rede local; porta 0 escolhe uma livre)
  --cert ARQUIVO            certificado TLS (PEM, com a cadeia); com --key, serve wss em vez de ws
  --key ARQUIVO             chave privada do certificado (PEM)
  --ice-server URLS         servidor STUN/TURN entregue em cada rota; várias URLs separadas por vírgula;
                            pode ser repetido
  --ice-username NOME       usuário TURN do último --ice-server
  --ice-credential SENHA    senha TURN do último --ice-server
  --record ARQUIVO          grava cada quadro recebido dos clientes, um JSON por linha (modo 0600;
                            o token do join é gravado como "***")

Servidor de mídia:
  --media-port PORTA        porta UDP da mídia, no endereço de --listen (padrão: a mesma porta da
                            sinalização; 0 escolhe uma livre)
  --media-address IP        endereço anunciado aos membros para a mídia (padrão: o endereço local da
                            conexão de sinalização de cada membro; use o endereço público atrás de NAT)
  --max-uplink-kbps N       o máximo que o servidor deixa cada transmissão enviar, em kb/s

Cenários de teste:
  --direct-only             a sala anuncia só conexão direta (sem servidor de mídia)
  --mixed-routes            quem pode ir direto recebe rota direta mesmo quando outros assistem à
                            mesma transmissão pelo servidor de mídia
  --relay-lost-after SEGUNDOS
                            uma vez, tantos segundos depois da primeira transmissão conectar ao
                            servidor de mídia, fecha todas as conexões de mídia (sfu_node_lost)
  --route-pending-after-direct N
                            uma vez, quando N rotas diretas de uma transmissão levaram a mídia (route_connected
                            de quem transmite), devolve a rota dela a pendente para quem transmite (route
                            pending); quem assiste continua assistindo
  --room-updated-after SEGUNDOS
                            envia room_updated com as capacidades da sala tantos segundos depois de
                            cada join
  --close-after SEGUNDOS[:CÓDIGO]
                            fecha a conexão com um quadro de fechamento (com esse código, ou sem
                            código) tantos segundos depois do join
  --refuse-upgrade CÓDIGO[:N]
                            depois do primeiro upgrade aceito, responde aos N seguintes (padrão 1)
                            com esse código HTTP
  --ignore-update-publication, --hold-publication-updates
                            nunca responde a update_publication
  --reject-publication-updates TEXTO
                            recusa todo update_publication com esse motivo
  --ignore-enable-live-updates
                            responde só ao primeiro enable_live_updates de cada membro
  --silent-join             nunca responde ao join
  --pre-joined-noise        envia outras mensagens antes do joined
  --error-on-join CÓDIGO    responde ao join com um error desse código (como room_closed)
  --kick-after SEGUNDOS     expulsa cada membro tantos segundos depois do join
  --drop-after SEGUNDOS     derruba a conexão TCP, sem quadro de fechamento, tantos segundos depois do join
  --bad-frame-after SEGUNDOS
                            envia um quadro que não é mensagem tantos segundos depois do join
  --no-remote-control       a sala não oferece controle remoto
  --whip-disabled           a sala não aceita transmissões pelo OBS (WHIP)

  --help                    mostra esta ajuda
)";

// "host:port", or "[v6]:port".
bool parse_listen(std::string_view text, Options& out) {
  std::string_view host;
  std::string_view port;
  if (text.starts_with('[')) {
    auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return false;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return false;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  auto number = parse_decimal(port);
  if (host.empty() || !number || *number > 65535) return false;
  out.listen_host = std::string(host);
  out.listen_port = static_cast<std::uint16_t>(*number);
  return true;
}

// "a" or "a:b".
std::pair<std::string_view, std::optional<std::string_view>> split_colon(std::string_view text) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return {text, std::nullopt};
  return {text.substr(0, colon), text.substr(colon + 1)};
}

std::vector<std::string> split_urls(std::string_view text) {
  std::vector<std::string> urls;
  while (true) {
    auto comma = text.find(',');
    auto url = text.substr(0, comma);
    if (!url.empty()) urls.emplace_back(url);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return urls;
}

}  // namespace

std::string_view help_text() {
  return kHelp;
}

std::expected<Options, std::string> parse_options(std::span<const std::string_view> args) {
  Options out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view flag = args[i];
    auto value = [&]() -> std::optional<std::string_view> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    auto seconds = [&](std::optional<std::chrono::seconds>& slot) -> std::optional<std::string> {
      auto text = value();
      if (!text) return fmt::format("{} precisa de um valor", flag);
      auto number = parse_decimal(*text);
      if (!number || *number > 86400) return fmt::format("{}: segundos inválidos: {}", flag, *text);
      slot = std::chrono::seconds(*number);
      return std::nullopt;
    };
    std::optional<std::string> error;
    if (flag == "--help" || flag == "-h") {
      out.help = true;
    } else if (flag == "--listen") {
      auto text = value();
      if (!text) return std::unexpected(fmt::format("{} precisa de um valor", flag));
      if (!parse_listen(*text, out)) return std::unexpected(fmt::format("--listen: endereço inválido: {}", *text));
    } else if (flag == "--cert" || flag == "--key" || flag == "--record") {
      auto text = value();
      if (!text || text->empty()) return std::unexpected(fmt::format("{} precisa de um valor", flag));
      auto& slot = flag == "--cert" ? out.cert_file : flag == "--key" ? out.key_file : out.record_file;
      slot = std::string(*text);
    } else if (flag == "--ice-server") {
      auto text = value();
      if (!text) return std::unexpected(fmt::format("{} precisa de um valor", flag));
      auto urls = split_urls(*text);
      if (urls.empty()) return std::unexpected("--ice-server: nenhuma URL");
      out.ice_servers.push_back(protocol::IceServer{.urls = std::move(urls), .username = {}, .credential = {}});
    } else if (flag == "--ice-username" || flag == "--ice-credential") {
      auto text = value();
      if (!text) return std::unexpected(fmt::format("{} precisa de um valor", flag));
      if (out.ice_servers.empty()) return std::unexpected(fmt::format("{} vem depois de um --ice-server", flag));
      auto& slot = flag == "--ice-username" ? out.ice_servers.back().username : out.ice_servers.back().credential;
      slot = std::string(*text);
    } else if (flag == "--direct-only") {
      out.direct_only = true;
    } else if (flag == "--mixed-routes") {
      out.mixed_routes = true;
    } else if (flag == "--silent-join") {
      out.silent_join = true;
    } else if (flag == "--pre-joined-noise") {
      out.pre_joined_noise = true;
    } else if (flag == "--error-on-join") {
      auto text = value();
      if (!text) return std::unexpected(fmt::format("{} precisa de um valor", flag));
      auto code = protocol::enum_from_json_name<protocol::ErrorCode>(*text);
      if (!code) return std::unexpected(fmt::format("--error-on-join: código desconhecido: {}", *text));
      out.error_on_join = *code;
    } else if (flag == "--kick-after") {
      error = seconds(out.kick_after);
    } else if (flag == "--drop-after") {
      error = seconds(out.drop_after);
    } else if (flag == "--bad-frame-after") {
      error = seconds(out.bad_frame_after);
    } else if (flag == "--media-port") {
      auto text = value();
      auto number = text ? parse_decimal(*text) : std::nullopt;
      if (!number || *number > 65535) return std::unexpected(fmt::format("--media-port: porta inválida"));
      out.media_port = static_cast<std::uint16_t>(*number);
    } else if (flag == "--media-address") {
      auto text = value();
      boost::system::error_code ec;
      if (!text) return std::unexpected(fmt::format("{} precisa de um valor", flag));
      auto address = boost::asio::ip::make_address(std::string(*text), ec);
      if (ec || address.is_unspecified())
        return std::unexpected(fmt::format("--media-address: endereço inválido: {}", *text));
      out.media_address = std::string(*text);
    } else if (flag == "--max-uplink-kbps") {
      auto text = value();
      auto number = text ? parse_decimal(*text) : std::nullopt;
      if (!number || *number == 0 || *number > 10'000'000)
        return std::unexpected(fmt::format("--max-uplink-kbps: valor inválido"));
      out.max_uplink_kbps = static_cast<std::uint32_t>(*number);
    } else if (flag == "--relay-lost-after") {
      error = seconds(out.relay_lost_after);
    } else if (flag == "--route-pending-after-direct") {
      auto text = value();
      auto number = text ? parse_decimal(*text) : std::nullopt;
      if (!number || *number == 0 || *number > 1000)
        return std::unexpected(fmt::format("--route-pending-after-direct: valor inválido"));
      out.route_pending_after_direct = static_cast<std::uint32_t>(*number);
    } else if (flag == "--room-updated-after") {
      error = seconds(out.room_updated_after);
    } else if (flag == "--close-after") {
      auto text = value();
      if (!text) return std::unexpected(fmt::format("{} precisa de um valor", flag));
      auto [secs, code] = split_colon(*text);
      auto after = parse_decimal(secs);
      auto number = code ? parse_decimal(*code) : std::optional<std::uint64_t>(0);
      // Close codes a peer may send: 1000-1014 less the reserved ones, and 3000-4999.
      const bool valid_code =
          !code ||
          (number && ((*number >= 1000 && *number <= 1014 && *number != 1004 && *number != 1005 && *number != 1006) ||
                      (*number >= 3000 && *number <= 4999)));
      if (!after || *after > 86400 || !valid_code)
        return std::unexpected(fmt::format("--close-after: valor inválido: {}", *text));
      out.close_after =
          Options::CloseAfter{.after = std::chrono::seconds(*after),
                              .code = code ? std::optional(static_cast<std::uint16_t>(*number)) : std::nullopt};
    } else if (flag == "--refuse-upgrade") {
      auto text = value();
      if (!text) return std::unexpected(fmt::format("{} precisa de um valor", flag));
      auto [status, count] = split_colon(*text);
      auto s = parse_decimal(status);
      auto n = count ? parse_decimal(*count) : std::optional<std::uint64_t>(1);
      if (!s || *s < 300 || *s > 599 || !n || *n == 0 || *n > 1'000'000)
        return std::unexpected(fmt::format("--refuse-upgrade: valor inválido: {}", *text));
      out.refuse_upgrade =
          Options::RefuseUpgrade{.status = static_cast<std::uint16_t>(*s), .count = static_cast<std::uint32_t>(*n)};
    } else if (flag == "--ignore-update-publication" || flag == "--hold-publication-updates") {
      out.ignore_update_publication = true;
    } else if (flag == "--reject-publication-updates") {
      auto text = value();
      if (!text || text->empty()) return std::unexpected(fmt::format("{} precisa de um valor", flag));
      out.reject_publication_updates = std::string(*text);
    } else if (flag == "--ignore-enable-live-updates") {
      out.ignore_enable_live_updates = true;
    } else if (flag == "--no-remote-control") {
      out.no_remote_control = true;
    } else if (flag == "--whip-disabled") {
      out.whip_disabled = true;
    } else {
      return std::unexpected(fmt::format("opção desconhecida: {} (veja --help)", flag));
    }
    if (error) return std::unexpected(std::move(*error));
  }
  if (out.cert_file.has_value() != out.key_file.has_value()) {
    return std::unexpected("--cert e --key vão juntos");
  }
  for (const auto& server : out.ice_servers) {
    if (server.username.has_value() != server.credential.has_value()) {
      return std::unexpected("--ice-username e --ice-credential vão juntos");
    }
  }
  return out;
}

}  // namespace zorvane::roomserver
