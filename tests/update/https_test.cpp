// The updater against a real HTTPS server on loopback: a certificate authority and a certificate for 127.0.0.1
// made by openssl for this run, added through the test-only extra authority.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "app/runtime/test_env.hpp"
#include "app/update/install.hpp"
#include "app/update/worker.hpp"
#include "tests/support/child_process.hpp"

namespace zorvane::update {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using runtime::testing::EnvGuard;
using runtime::testing::read_file;
using runtime::testing::TempDir;
using runtime::testing::write_file;
using namespace std::chrono_literals;

std::string sha256_hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < n; ++i)
    out += fmt::format("{:02x}", md[i]);
  return out;
}

int run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str());
}

class Https : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    const std::string d = dir_->path().string();
    write_file(dir_->path() / "ext.cnf", "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    bool ok =
        run("openssl req -x509 " + ec + " -keyout " + d + "/ca.key -out " + d +
            "/ca.pem -days 2 -subj /CN=zorvane-test-ca") == 0 &&
        run("openssl req " + ec + " -keyout " + d + "/leaf.key -out " + d + "/leaf.csr -subj /CN=127.0.0.1") == 0 &&
        run("openssl x509 -req -in " + d + "/leaf.csr -CA " + d + "/ca.pem -CAkey " + d +
            "/ca.key -CAcreateserial -out " + d + "/leaf.pem -days 2 -extfile " + d + "/ext.cnf") == 0;
    if (!ok) return;
    artifact_ = std::string(300'000, '\0');
    for (std::size_t i = 0; i < artifact_.size(); ++i)
      artifact_[i] = static_cast<char>((i * 7919) >> 3);
    write_file(dir_->path() / "artifact.bin", artifact_);
    write_file(dir_->path() / "routes.json", "{}");
    server_ = new test::ChildProcess({ZORVANE_HTTPS_SERVER, d + "/leaf.pem", d + "/leaf.key", d + "/routes.json"},
                                     test::ChildOutput::Read);
    if (auto port = server_->line()) port_ = *port;
  }
  static void TearDownTestSuite() {
    delete server_;
    delete dir_;
  }
  void SetUp() override {
    ASSERT_FALSE(port_.empty()) << "openssl and the HTTPS server must start";
    env_.set("ZORVANE_TEST_EXTRA_CA", (dir_->path() / "ca.pem").string());
    fs::remove(dir_->path() / "routes.json.log");
  }

  static std::string url(std::string_view path) { return fmt::format("https://127.0.0.1:{}{}", port_, path); }
  static void serve(const json& routes) { write_file(dir_->path() / "routes.json", routes.dump()); }
  static json artifact_route() { return {{"body_file", (dir_->path() / "artifact.bin").string()}}; }
  static std::string manifest(std::string_view version, const std::string& artifact_url, std::uint64_t size,
                              const std::string& sha) {
    return json{{"version", version}, {"appimage", {{"url", artifact_url}, {"sha256", sha}, {"size", size}}}}.dump();
  }
  // The request log: one object per request.
  static std::vector<json> requests() {
    std::vector<json> out;
    std::ifstream in(dir_->path() / "routes.json.log");
    for (std::string line; std::getline(in, line);)
      out.push_back(json::parse(line));
    return out;
  }

  static HttpClient client(HttpOptions options = {}) {
    auto c = HttpClient::create(options);
    EXPECT_TRUE(c);
    return std::move(*c);
  }

  EnvGuard env_;
  static TempDir* dir_;
  static test::ChildProcess* server_;
  static std::string port_;
  static std::string artifact_;
};

TempDir* Https::dir_ = nullptr;
test::ChildProcess* Https::server_ = nullptr;
std::string Https::port_;
std::string Https::artifact_;

TEST_F(Https, ManifestIsReadWithTheProgramsUserAgent) {
  serve({{"/m.json", {{"body", manifest("0.9.0", url("/z.AppImage"), 5, "ab")}}}});
  auto c = client();
  auto m = fetch_manifest(c, url("/m.json"));
  ASSERT_TRUE(m) << fmt::format("{}", m.error());
  EXPECT_EQ(m->version, "0.9.0");
  auto log = requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["agent"], "zorvane-app/0.8.4");
}

// Plain http is refused for the manifest, for a redirect hop and for the artifact, before any byte is taken.
TEST_F(Https, PlainHttpFailsEverywhere) {
  serve({{"/m.json", {{"body", manifest("0.9.0", url("/z.AppImage"), 5, "ab")}}},
         {"/hop", {{"status", 302}, {"location", fmt::format("http://127.0.0.1:{}/m.json", port_)}}},
         {"/good-hop", {{"status", 302}, {"location", url("/m.json")}}}});
  auto c = client();
  for (const std::string& u : {fmt::format("http://127.0.0.1:{}/m.json", port_), url("/hop")}) {
    auto m = fetch_manifest(c, u);
    ASSERT_FALSE(m) << u;
    EXPECT_EQ(m.error().kind, UpdateError::Kind::Http) << u;
  }
  EXPECT_TRUE(fetch_manifest(c, url("/good-hop"))) << "an https hop is followed";

  TempDir out;
  auto got = download_appimage(
      c, {fmt::format("http://127.0.0.1:{}/z.AppImage", port_), sha256_hex(artifact_), artifact_.size()}, out.path(),
      {});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, UpdateError::Kind::Http);
  EXPECT_TRUE(fs::is_empty(out.path()));
}

TEST_F(Https, UntrustedCertificateAndWrongHostFail) {
  serve({{"/m.json", {{"body", manifest("0.9.0", url("/z.AppImage"), 5, "ab")}}}});
  {
    EnvGuard no_ca;
    no_ca.unset("ZORVANE_TEST_EXTRA_CA");
    auto c = client();
    auto m = fetch_manifest(c, url("/m.json"));
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().kind, UpdateError::Kind::Http);
  }
  auto c = client();
  auto m = fetch_manifest(c, fmt::format("https://localhost:{}/m.json", port_));
  ASSERT_FALSE(m) << "the certificate names 127.0.0.1 only";
  EXPECT_EQ(m.error().kind, UpdateError::Kind::Http);
  EXPECT_TRUE(requests().empty()) << "no request crosses an unverified connection";
}

// Each fault and the error it must give; no partial or final file survives a failure.
TEST_F(Https, DownloadFaults) {
  const std::string sha = sha256_hex(artifact_);
  std::string upper = sha;
  for (auto& ch : upper)
    ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const std::string plus_one = artifact_ + "x";
  write_file(dir_->path() / "plus1.bin", plus_one);
  write_file(dir_->path() / "minus1.bin", artifact_.substr(0, artifact_.size() - 1));
  serve({{"/z.AppImage", artifact_route()},
         {"/plus1.AppImage", {{"body_file", (dir_->path() / "plus1.bin").string()}}},
         {"/minus1.AppImage", {{"body_file", (dir_->path() / "minus1.bin").string()}}},
         {"/stall.AppImage", {{"body_file", (dir_->path() / "artifact.bin").string()}, {"stall", 30}}}});
  struct Row {
    std::string path;
    std::string digest;
    std::optional<UpdateError::Kind> error;
    std::uint64_t received = 0;
  };
  const Row rows[] = {
      {"/z.AppImage", sha, std::nullopt},
      {"/z.AppImage", upper + "\n", std::nullopt},
      {"/z.AppImage", std::string(64, '0'), UpdateError::Kind::Sha256},
      {"/plus1.AppImage", sha256_hex(plus_one), UpdateError::Kind::Size, artifact_.size() + 1},
      {"/minus1.AppImage", sha, UpdateError::Kind::Size, artifact_.size() - 1},
      {"/missing.AppImage", sha, UpdateError::Kind::Http},
      {"/stall.AppImage", sha, UpdateError::Kind::Http},
  };
  HttpOptions scaled;
  scaled.download = 3s;
  auto c = client(scaled);
  for (const auto& row : rows) {
    TempDir out;
    std::uint64_t last = 0;
    auto got = download_appimage(c, {url(row.path), row.digest, artifact_.size()}, out.path() / "updates",
                                 [&](std::uint64_t done, std::uint64_t total) {
                                   EXPECT_EQ(total, artifact_.size());
                                   last = done;
                                 });
    const std::string name = row.path.substr(1);
    if (!row.error) {
      ASSERT_TRUE(got) << row.path << ": " << fmt::format("{}", got.error());
      EXPECT_EQ(*got, out.path() / "updates" / name);
      EXPECT_EQ(read_file(*got), artifact_);
      EXPECT_EQ(last, artifact_.size());
      EXPECT_FALSE(fs::exists(out.path() / "updates" / (name + ".part")));
      continue;
    }
    ASSERT_FALSE(got) << row.path << " " << row.digest;
    EXPECT_EQ(got.error().kind, *row.error) << row.path << ": " << fmt::format("{}", got.error());
    if (row.error == UpdateError::Kind::Size) {
      EXPECT_EQ(got.error().received, row.received) << row.path;
      EXPECT_EQ(got.error().expected, artifact_.size());
    }
    EXPECT_FALSE(fs::exists(out.path() / "updates" / (name + ".part"))) << row.path;
    EXPECT_FALSE(fs::exists(out.path() / "updates" / name)) << row.path;
  }
}

TEST_F(Https, EmptyArtifactOfSizeZeroPasses) {
  serve({{"/e.AppImage", {{"body", ""}}}});
  auto c = client();
  TempDir out;
  auto got = download_appimage(c, {url("/e.AppImage"), sha256_hex(""), 0}, out.path(), {});
  ASSERT_TRUE(got) << fmt::format("{}", got.error());
  EXPECT_EQ(fs::file_size(*got), 0u);
}

// The worker's statuses, read in the order they were published.
struct StatusLog {
  std::mutex mutex;
  std::vector<UpdateStatus> seen;
  std::vector<UpdateStatus> snapshot() {
    std::lock_guard lock(mutex);
    return seen;
  }
  template <class S>
  std::size_t count() {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(
        std::count_if(seen.begin(), seen.end(), [](const UpdateStatus& s) { return std::holds_alternative<S>(s); }));
  }
};

template <class F>
bool eventually(F done, std::chrono::seconds limit = 30s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  return done();
}

class Worker : public Https {
 protected:
  UpdateHandle start(const TempDir& home, HttpOptions http = {}) {
    WorkerOptions options;
    options.config = UpdateConfig{url("/m.json"), home.path() / "updates", std::nullopt};
    options.http = http;
    auto handle = spawn_worker({}, options);
    auto reader = std::make_shared<runtime::BroadcastReader<UpdateStatus>>(handle.status);
    handle.status.add_wake_hook([log = log_, reader] {
      std::lock_guard lock(log->mutex);
      log->seen.push_back(reader->copy());
    });
    return handle;
  }
  std::shared_ptr<StatusLog> log_ = std::make_shared<StatusLog>();
};

TEST_F(Worker, InstallBeforeCheckFailsWithoutTheNetwork) {
  serve({{"/m.json", {{"body", manifest("0.9.0", url("/z.AppImage"), artifact_.size(), sha256_hex(artifact_))}}},
         {"/z.AppImage", artifact_route()}});
  TempDir home;
  auto handle = start(home);
  ASSERT_TRUE(handle.commands.try_send(UpdateCommand::Install));
  ASSERT_TRUE(handle.commands.try_send(UpdateCommand::Restart));
  ASSERT_TRUE(eventually([&] { return log_->count<status::Failed>() == 2; }));
  for (const auto& s : log_->snapshot())
    EXPECT_EQ(s, UpdateStatus(status::Failed{"nenhuma atualização disponível"}));
  EXPECT_TRUE(requests().empty());

  ASSERT_TRUE(handle.commands.try_send(UpdateCommand::Check));
  ASSERT_TRUE(eventually([&] { return log_->count<status::Available>() == 1; }));
  ASSERT_TRUE(handle.commands.try_send(UpdateCommand::Install));
  ASSERT_TRUE(eventually([&] { return log_->count<status::Downloaded>() == 1; }));
  auto seen = log_->snapshot();
  EXPECT_EQ(seen[2], UpdateStatus(status::Checking{}));
  EXPECT_EQ(std::get<status::Downloaded>(seen.back()).path, home.path() / "updates" / "z.AppImage");
  EXPECT_GT(log_->count<status::Downloading>(), 0u);
  ASSERT_TRUE(handle.commands.try_send(UpdateCommand::Restart));
  ASSERT_TRUE(eventually([&] { return log_->count<status::Failed>() == 3; })) << "Downloaded is not staged";
}

// While a download runs, four commands wait and the fifth is refused at once; the four then run in order.
TEST_F(Worker, BurstDuringADownload) {
  serve({{"/m.json", {{"body", manifest("0.9.0", url("/slow.AppImage"), artifact_.size(), sha256_hex(artifact_))}}},
         {"/slow.AppImage", {{"body_file", (dir_->path() / "artifact.bin").string()}, {"stall", 30}}}});
  TempDir home;
  HttpOptions scaled;
  scaled.download = 3s;
  auto handle = start(home, scaled);
  ASSERT_TRUE(handle.commands.try_send(UpdateCommand::Check));
  ASSERT_TRUE(eventually([&] { return log_->count<status::Available>() == 1; }));
  ASSERT_TRUE(handle.commands.try_send(UpdateCommand::Install));
  ASSERT_TRUE(eventually([&] { return log_->count<status::Downloading>() > 0; }));
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(handle.commands.try_send(i % 2 == 0 ? UpdateCommand::Check : UpdateCommand::Restart)) << i;
  auto fifth = handle.commands.try_send(UpdateCommand::Check);
  ASSERT_FALSE(fifth);
  EXPECT_EQ(fifth.error().why, runtime::SendFailure::Full);
  ASSERT_TRUE(eventually([&] { return log_->count<status::Available>() == 3; }));
  std::vector<std::size_t> kinds;
  for (const auto& s : log_->snapshot()) {
    if (!std::holds_alternative<status::Downloading>(s)) kinds.push_back(s.index());
  }
  const std::vector<std::size_t> expected = {1, 3, 8, 1, 3, 8, 1, 3, 8};  // Checking, Available, Failed ...
  EXPECT_EQ(kinds, expected);
}

// The program's own "--check-update" and "--update": lines on each stream and the exit status.
struct Outcome {
  std::string out;
  std::string err;
  int status = -1;
};

Outcome run_program(const std::string& command) {
  runtime::Command c(ZORVANE_APP_BINARY, false);
  c.arg(command).stdout_mode(runtime::Stdio::Pipe).stderr_mode(runtime::Stdio::Pipe).stdin_mode(runtime::Stdio::Null);
  auto child = c.spawn();
  Outcome o;
  if (!child) return o;
  auto drain = [](int fd) {
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
      text.append(buf, static_cast<std::size_t>(n));
    return text;
  };
  std::string err;
  std::thread errors([&] { err = drain(child->stderr_pipe.get()); });
  o.out = drain(child->stdout_pipe.get());
  errors.join();
  o.err = err;
  auto status = child->wait();
  if (status && WIFEXITED(*status)) o.status = WEXITSTATUS(*status);
  // The console log shares standard output with the report; its lines start with a time stamp.
  static const std::regex kLogLine(R"(\d{4}-\d\d-\d\dT[^\n]*\n)");
  o.out = std::regex_replace(o.out, kLogLine, "");
  return o;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    out.push_back(line);
  return out;
}

std::size_t erro_lines(const std::string& err) {
  std::size_t n = 0;
  for (const auto& l : lines(err))
    n += l.starts_with("erro: ") ? 1 : 0;
  return n;
}

TEST_F(Https, CommandLineRows) {
  TempDir home;
  env_.set("HOME", home.path().string());
  env_.set("XDG_DATA_HOME", (home.path() / "data").string());
  env_.unset("APPIMAGE");
  const std::string sha = sha256_hex(artifact_);
  serve({{"/newer.json", {{"body", manifest("0.9.0", url("/z.AppImage"), artifact_.size(), sha)}}},
         {"/same.json", {{"body", manifest("0.8.4", url("/z.AppImage"), artifact_.size(), sha)}}},
         {"/tar.json", {{"body", manifest("0.9.0", url("/z.tar.gz"), artifact_.size(), sha)}}},
         {"/bad.json", {{"body", "{\"version\":1}"}}},
         {"/wrong.json", {{"body", manifest("0.9.0", url("/z.AppImage"), artifact_.size(), std::string(64, 'a'))}}},
         {"/z.AppImage", artifact_route()}});
  const std::string head =
      "atual: 0.8.4\nmanifesto: {}\nruntime instalado: desconhecido (zip ou build de "
      "desenvolvimento)\n";
  const std::string published = "publicado: 0.9.0 (AppImage; este: tar.gz ou build de desenvolvimento)\n";
  const std::string available = "disponível: 0.9.0 (AppImage, 0.3 MB)\n";

  auto at = [&](std::string_view path) {
    env_.set("ZORVANE_UPDATE_URL", url(path));
    return fmt::format(fmt::runtime(head), url(path));
  };

  std::string h = at("/newer.json");
  auto check = run_program("--check-update");
  EXPECT_EQ(check.status, 0);
  EXPECT_EQ(check.out, h + published + available);
  EXPECT_EQ(erro_lines(check.err), 0u);
  EXPECT_FALSE(fs::exists(home.path() / "data" / "zorvane-app" / "updates" / "z.AppImage"));

  auto update = run_program("--update");
  EXPECT_EQ(update.status, 0);
  const fs::path landed = home.path() / "data" / "zorvane-app" / "updates" / "z.AppImage";
  auto out = lines(update.out);
  ASSERT_GE(out.size(), 7u) << update.out << update.err;
  EXPECT_EQ(out.back(), fmt::format("AppImage baixado e conferido: {} (executável)", landed.string()));
  EXPECT_EQ(out[out.size() - 2], "baixando… 100 %");
  EXPECT_EQ(read_file(landed), artifact_);
  EXPECT_EQ(erro_lines(update.err), 0u);

  h = at("/same.json");
  auto same = run_program("--update");
  EXPECT_EQ(same.out, h + "publicado: 0.8.4 (AppImage; este: tar.gz ou build de desenvolvimento)\natualizado\n");
  EXPECT_EQ(same.status, 0);

  h = at("/tar.json");
  auto tar = run_program("--update");
  EXPECT_EQ(tar.out, h + published + "atualizado\n");
  EXPECT_EQ(erro_lines(tar.err), 0u);

  h = at("/bad.json");
  auto bad = run_program("--check-update");
  EXPECT_EQ(bad.out, h);
  EXPECT_EQ(erro_lines(bad.err), 1u);
  EXPECT_NE(bad.err.find("erro: manifesto inválido: "), std::string::npos) << bad.err;
  EXPECT_EQ(bad.status, 0);

  h = at("/missing.json");
  auto missing = run_program("--check-update");
  EXPECT_EQ(missing.out, h);
  EXPECT_NE(missing.err.find("erro: http: "), std::string::npos) << missing.err;
  EXPECT_EQ(missing.status, 0);

  fs::remove(landed);
  h = at("/wrong.json");
  auto wrong = run_program("--update");
  EXPECT_EQ(lines(wrong.out).size(), 5u + 10u) << wrong.out;
  EXPECT_NE(wrong.err.find("erro: sha256 diferente do manifesto\n"), std::string::npos) << wrong.err;
  EXPECT_FALSE(fs::exists(landed)) << "a failed verification is never kept";
  EXPECT_EQ(wrong.status, 0);

  // A running AppImage is replaced in place, never restarted.
  write_file(home.path() / "app.AppImage", "old");
  env_.set("APPIMAGE", (home.path() / "app.AppImage").string());
  h = at("/newer.json");
  auto replace = run_program("--update");
  EXPECT_EQ(lines(replace.out).back(),
            fmt::format("AppImage substituído: {} (abra o app de novo)", (home.path() / "app.AppImage").string()))
      << replace.out << replace.err;
  EXPECT_EQ(read_file(home.path() / "app.AppImage"), artifact_);
}

}  // namespace
}  // namespace zorvane::update
