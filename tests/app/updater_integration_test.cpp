/*
 * Integration tests of the updater against a local HTTPS server and real minisign signatures.
 * SetUp makes a certificate authority and server certificate with openssl, two minisign key pairs,
 * starts a Python server script over a served folder and lays out an installed portable folder
 * whose digest it records. Each test writes a signed tar.gz and a manifest into the served folder,
 * then drives an Updater through check, download and install in that order, waiting on a Qt event
 * loop for each answer; check yields the handle "rid" that the later calls take. Failure cases
 * compare exact error texts and then check that the installed tree is unchanged.
 */
#include "app/updater.h"
#include "core/page_channel.h"
#include "support/archive_writer.h"
#include "support/file_text.h"
#include "support/test_folder.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace quillon {
namespace {

namespace fs = std::filesystem;
using testing::file_entry;
using testing::folder_entry;
using testing::symlink_entry;

// The parentheses make the redirect cover a whole "&&" chain, so no step prints; the result is
// true only when the whole command exits with status 0.
bool shell(const std::string& command) {
    return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0;
}

// Every file, link and folder below `root` with its content's hash or its link's target.
std::map<std::string, std::string> tree_digest(const fs::path& root) {
    // Keys are paths relative to `root`, so digests of the same tree taken at different times
    // compare equal entry by entry.
    std::map<std::string, std::string> digest;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).string();
        // Links are tested first because is_directory follows a link: a link to a folder would
        // otherwise be recorded as "folder" and a changed target would go unseen.
        if (entry.is_symlink()) {
            digest[name] = "link " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            digest[name] = "folder";
        } else {
            const std::string bytes = testing::read_file(entry.path());
            digest[name] =
                QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256)
                    .toHex()
                    .toStdString();
        }
    }
    return digest;
}

// The stand-in program of a portable folder: it reports the version it was packed with.
std::string stand_in(const std::string& version) { return "#!/bin/sh\necho \"Quillon " + version + "\"\n"; }

// Records every JSON message the updater sends; the mutex lets send run on a thread other than the
// one reading messages. Raw bytes are accepted and dropped.
class Events : public PageChannel {
public:
    bool send(const nlohmann::ordered_json& message) override {
        std::lock_guard lock(mutex_);
        messages_.push_back(message);
        return true;
    }
    bool send_bytes(std::span<const std::uint8_t>) override { return true; }
    // Returns a copy taken under the lock, so the caller can read it while more messages arrive.
    std::vector<Json> messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }

private:
    std::mutex mutex_;
    std::vector<Json> messages_;
};

// Runs one of the updater's operations and waits for its answer on this thread's event loop.
Result<Json> wait_for(const std::function<void(Updater::Done)>& start) {
    std::optional<Result<Json>> answer;
    QEventLoop loop;
    // The callback may run before `start` returns; then the answer is already set and the loop is
    // never entered.
    start([&](Result<Json> result) {
        answer = std::move(result);
        loop.quit();
    });
    // Entering only when no answer has come matters because a quit called before exec does not end
    // a later exec.
    if (!answer) {
        // A 120-second timer ends the wait when the updater never calls back, which then turns
        // into the failure below instead of a hang.
        QTimer::singleShot(120'000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return answer ? std::move(*answer) : Result<Json>(fail("the updater never answered"));
}

// How a test package is signed; by default as a release is.
struct Signing {
    // Names the key pair made in SetUp; "other" signs with the second pair.
    std::string key = "key";
    bool legacy = false;                 // minisign's legacy form, else pre-hashed
    // nullopt gives the release's own comment; an empty string gives no -t, so minisign writes its
    // own.
    std::optional<std::string> comment;  // the trusted comment, else "quillon <version> <file name>"
};

// A local HTTPS server with its own certificate authority, a minisign key pair, and an
// installed portable program, all made by the test.
class UpdaterTest : public ::testing::Test {
protected:
    // One QCoreApplication for the whole test program, made only if none exists; argc and argv are
    // static because Qt keeps referring to them while the application lives.
    static void SetUpTestSuite() {
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "integration_tests";
            static char* argv[] = {name, nullptr};
            new QCoreApplication(argc, argv);
        }
    }

    void SetUp() override {
        // Each test starts from a fresh folder, removed again in TearDown.
        folder = testing::fresh_test_folder("updater");
        served = folder / "served";
        fs::create_directories(served);
        fs::create_directories(folder / "install");
        const std::string f = folder.string();
        // A certificate authority, and the server's certificate for 127.0.0.1 signed by it.
        ASSERT_TRUE(
            shell("cd " + f + " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes " +
                  "-keyout ca.key -out ca.pem -days 2 -subj /CN=test-update-ca && " +
                  "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server.key " +
                  "-out server.csr -subj /CN=127.0.0.1 && printf 'subjectAltName=IP:127.0.0.1\\n' > san && " +
                  "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 " +
                  "-extfile san -out server.pem"));
        // Keys are made without a password (-W) so signing needs no input; the second pair serves
        // the "signed with another key" case.
        ASSERT_TRUE(
            shell("cd " + f +
                  " && minisign -G -W -p key.pub -s key.key && minisign -G -W -p other.pub -s other.key"));

        // The script path comes from the build; the server gets the served folder and the
        // certificate and key made above.
        server.setProgram(QStringLiteral("python3"));
        server.setArguments({QStringLiteral(QL_UPDATE_SERVER_SCRIPT), QString::fromStdString(served.string()),
                             QString::fromStdString((folder / "server.pem").string()),
                             QString::fromStdString((folder / "server.key").string())});
        // The server's errors go straight to the test's output, so a failing server shows why.
        server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server.start();
        ASSERT_TRUE(server.waitForStarted(10'000));
        // The server's first line is the port it listens on; each read waits at most 10 seconds.
        while (!server.canReadLine())
            ASSERT_TRUE(server.waitForReadyRead(10'000)) << "the update server did not start";
        base = "https://127.0.0.1:" + server.readLine().trimmed().toStdString();

        // The installed portable folder: the program, a library beside it and a link, all
        // listed by its marker.
        program_dir = folder / "install" / "quillon-portable";
        // The marker lists all three entries of the portable folder, so the installed folder
        // counts as unpacked from a portable archive.
        make_portable(program_dir, "quillon\nlib/libold.so\nlibold.so\n");
        // Taken after the folder is complete; expect_installed_unchanged compares against it.
        installed_before = tree_digest(folder / "install");
    }

    void TearDown() override {
        server.kill();
        server.waitForFinished(5000);
        fs::remove_all(folder);
    }

    // A portable folder of version 0.1.6 whose marker lists `listed` (and nothing when that
    // is empty: then the folder has no marker), with the package's files of the setup above.
    static void make_portable(const fs::path& dir, const std::string& listed) {
        fs::create_directories(dir / "lib");
        testing::write_file(dir / "quillon", stand_in("0.1.6"));
        fs::permissions(dir / "quillon",
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
        testing::write_file(dir / "lib" / "libold.so", "old library");
        // A relative link inside the folder, so the portable folder holds a link as well as files.
        fs::create_symlink("lib/libold.so", dir / "libold.so");
        // An empty `listed` leaves the folder without a marker.
        if (!listed.empty()) testing::write_file(dir / std::string(portable_marker_name()), listed);
    }

    UpdaterConfig config(const std::string& endpoint_path = "/updates/stable/latest.json") const {
        UpdaterConfig c;
        c.endpoint = QString::fromStdString(base + endpoint_path);
        // As the build stores it: the Base64 text of the key file.
        QFile key(QString::fromStdString((folder / "key.pub").string()));
        EXPECT_TRUE(key.open(QIODevice::ReadOnly));
        // The key is passed as Base64 of the whole key.pub text, as the comment above says the
        // build stores it.
        c.public_key = key.readAll().toBase64().toStdString();
        c.ca_file = QString::fromStdString((folder / "ca.pem").string());
        c.program_dir = QString::fromStdString(program_dir.string());
        c.program_name = QStringLiteral("quillon");
        c.current_version = "0.1.6";
        return c;
    }

    // Packs `entries` as `name` in the served folder and signs it as the release of `version`:
    // pre-hashed, with the trusted comment "quillon <version> <name>", unless `signing` differs.
    std::string package(const std::string& name, const std::string& version,
                        const std::vector<testing::ArchiveEntry>& entries, const Signing& signing = {}) {
        // The archive is written first because minisign signs the file's bytes.
        EXPECT_TRUE(testing::write_tar_gz(served / name, entries));
        return sign(served / name, signing.key, signing.legacy,
                    signing.comment.value_or("quillon " + version + " " + name));
    }
    // The signature file's text; an empty `comment` leaves minisign's own.
    std::string sign(const fs::path& file, const std::string& key, bool legacy, const std::string& comment) {
        // Every signature goes to this one path; removing it first keeps a failed minisign run
        // from leaving an older signature to be read.
        const fs::path signature = folder / "package.minisig";
        fs::remove(signature);
        // -l selects the legacy form, -x the output file, -t the trusted comment and -m the file
        // to sign.
        EXPECT_TRUE(shell("minisign -S " + std::string(legacy ? "-l " : "") + "-s " +
                          (folder / (key + ".key")).string() + " -x " + signature.string() +
                          (comment.empty() ? "" : " -t '" + comment + "'") + " -m " + file.string()));
        return testing::read_file(signature);
    }
    // A portable archive: the program, a large file in a folder, and the marker listing both.
    std::vector<testing::ArchiveEntry> good_package(const std::string& version) {
        // Entries sit under one top folder "quillon-<version>/", as an unpacked release would.
        const std::string top = "quillon-" + version + "/";
        const std::string marker(portable_marker_name());
        // The marker lists itself as well as the program and the notes file, so it names exactly
        // the files the archive holds.
        return {folder_entry(top), file_entry(top + "quillon", stand_in(version), 0755),
                file_entry(top + marker, "# the package's files\nquillon\nshare/notes.txt\n" + marker + "\n"),
                folder_entry(top + "share/"), file_entry(top + "share/notes.txt", std::string(300'000, 'n'))};
    }
    // The manifest naming the package at `url_path`, with its size as served plus `size_off_by`.
    void serve_manifest(const std::string& version, const std::string& url_path, const std::string& signature,
                        std::int64_t size_off_by = 0) {
        // The size is read from the file in the served folder, or taken as 1000 when no such file
        // exists, as for the not-found case.
        const fs::path file = served / fs::path(url_path).filename();
        const auto size =
            (fs::exists(file) ? static_cast<std::int64_t>(fs::file_size(file)) : 1000) + size_off_by;
        // Only linux-x86_64 is offered, the platform the updater asks for in the error texts
        // below.
        Json manifest = {
            {"version", version},
            {"notes", "Faster listings"},
            {"pub_date", "2026-12-01T10:00:00Z"},
            {"platforms",
             {{"linux-x86_64", {{"url", base + url_path}, {"size", size}, {"signature", signature}}}}}};
        // The manifest is always rewritten in full, so each case replaces the previous one.
        testing::write_file(served / "latest.json", manifest.dump());
    }
    // Nothing of the installed program changed, and nothing was left beside it.
    void expect_installed_unchanged() { EXPECT_EQ(tree_digest(folder / "install"), installed_before); }

    fs::path folder, served, program_dir;
    std::string base;
    QProcess server;
    std::map<std::string, std::string> installed_before;
};

TEST_F(UpdaterTest, ASignedUpdateDownloadsWithProgressInstallsAndTheNewProgramRuns) {
    // Twice: 0.1.6 → 1.2.0, then 1.2.0 → 1.3.0 over the folder the first update made.
    for (const auto& [version, current] : {std::pair<std::string, std::string>{"1.2.0", "0.1.6"},
                                           std::pair<std::string, std::string>{"1.3.0", "1.2.0"}}) {
        // Runs twice: 0.1.6 to 1.2.0, then 1.2.0 to 1.3.0 over the folder the first install left.
        SCOPED_TRACE(current + " to " + version);
        const std::string name = "quillon-" + version + "-Linux.tar.gz";
        serve_manifest(version, "/files/" + name, package(name, version, good_package(version)));
        UpdaterConfig c = config();
        // The second round claims 1.2.0 so 1.3.0 is newer and check offers it.
        c.current_version = current;
        Updater updater(c);

        // The check's timeout is in milliseconds: 30 seconds here.
        auto found = wait_for([&](Updater::Done done) { updater.check(30'000, std::move(done)); });
        ASSERT_TRUE(found) << found.error();
        ASSERT_TRUE(found->is_object());
        EXPECT_EQ(found->at("version"), version);
        EXPECT_EQ(found->at("currentVersion"), c.current_version);
        EXPECT_EQ(found->at("date"), "2026-12-01T10:00:00Z");
        EXPECT_EQ(found->at("body"), "Faster listings");
        // The handle the download, install and close calls below refer to.
        const auto rid = found->at("rid").get<std::uint64_t>();

        auto events = std::make_shared<Events>();
        // 900,000 ms, so only a stuck download fails on time.
        auto downloaded =
            wait_for([&](Updater::Done done) { updater.download(rid, 900'000, events, std::move(done)); });
        ASSERT_TRUE(downloaded) << downloaded.error();
        EXPECT_TRUE(downloaded->is_null());
        const auto messages = events->messages();
        const auto size = static_cast<std::int64_t>(fs::file_size(served / name));
        // At least Started, one Progress and Finished.
        ASSERT_GE(messages.size(), 3u);
        EXPECT_EQ(messages.front(), (Json{{"event", "Started"}, {"data", {{"contentLength", size}}}}));
        EXPECT_EQ(messages.back(), (Json{{"event", "Finished"}}));
        std::int64_t received = 0;
        // Every message between the first and the last must be Progress; their chunk lengths add
        // up to the package's byte size.
        for (std::size_t i = 1; i + 1 < messages.size(); ++i) {
            ASSERT_EQ(messages[i]["event"], "Progress") << messages[i].dump();
            received += messages[i]["data"]["chunkLength"].get<std::int64_t>();
        }
        EXPECT_EQ(received, size);

        auto installed = wait_for([&](Updater::Done done) { updater.install(rid, std::move(done)); });
        ASSERT_TRUE(installed) << installed.error();
        EXPECT_TRUE(installed->is_null());

        // The program started again from its folder is the new one.
        QProcess restarted;
        restarted.start(QString::fromStdString((program_dir / "quillon").string()),
                        {QStringLiteral("--version")});
        ASSERT_TRUE(restarted.waitForFinished(10'000));
        EXPECT_EQ(restarted.readAllStandardOutput().toStdString(), "Quillon " + version + "\n");
        EXPECT_EQ(testing::read_file(program_dir / "share" / "notes.txt").size(), 300'000u);
        // The folder holds the package's files and nothing else: the old package's files and
        // its emptied folder are gone, and so is the unpacked package; nothing lies beside it.
        std::vector<std::string> held;
        // The digest's keys come sorted, so the expected list is in path order.
        for (const auto& [name, digest] : tree_digest(folder / "install")) held.push_back(name);
        EXPECT_EQ(held,
                  (std::vector<std::string>{"quillon-portable", "quillon-portable/quillon",
                                            "quillon-portable/quillon-portable.txt", "quillon-portable/share",
                                            "quillon-portable/share/notes.txt"}));
        // Releases the handle before the next round makes a new Updater.
        updater.close(rid);
    }
}

TEST_F(UpdaterTest, TheCurrentVersionIsNoUpdateAndAClosedHandleIsGone) {
    // A manifest offering exactly the installed version makes check answer null, not an error.
    serve_manifest("0.1.6", "/files/quillon.tar.gz",
                   package("quillon.tar.gz", "0.1.6", good_package("0.1.6")));
    Updater updater(config());
    auto current = wait_for([&](Updater::Done done) { updater.check(30'000, std::move(done)); });
    ASSERT_TRUE(current) << current.error();
    EXPECT_TRUE(current->is_null());

    serve_manifest("1.2.0", "/files/quillon.tar.gz",
                   package("quillon.tar.gz", "1.2.0", good_package("1.2.0")));
    auto found = wait_for([&](Updater::Done done) { updater.check(30'000, std::move(done)); });
    ASSERT_TRUE(found) << found.error();
    const auto rid = found->at("rid").get<std::uint64_t>();
    // Closing twice must not fail.
    updater.close(rid);
    updater.close(rid);  // twice, and unknown handles, are no error
    // After close, download and install both fail with "no such update" instead of reusing the
    // handle.
    auto gone = wait_for([&](Updater::Done done) {
        updater.download(rid, 900'000, std::make_shared<Events>(), std::move(done));
    });
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "no such update");
    auto install = wait_for([&](Updater::Done done) { updater.install(rid, std::move(done)); });
    ASSERT_FALSE(install);
    EXPECT_EQ(install.error(), "no such update");
    expect_installed_unchanged();
}

TEST_F(UpdaterTest, EachBadInputIsRefusedWithItsReasonAndTheInstalledProgramStaysAsItWas) {
    enum class Stage { Check, Download, Install };
    struct Case {
        const char* what;
        std::function<void()> serve;
        Stage fails_at;
        std::string error;
        std::string endpoint = "/updates/stable/latest.json";
        int timeout_ms = 30'000;
    };
    const std::string v = "1.2.0";
    const std::string top = "quillon-1.2.0/";
    const std::string url = "/files/quillon.tar.gz";
    const std::string escaped = (folder / "install" / "escaped").string();
    // Inserts `extra` after the top folder and the program and before the marker, so the rest of
    // the package stays as released.
    auto with = [&](std::vector<testing::ArchiveEntry> extra) {
        auto entries = good_package(v);
        entries.insert(entries.begin() + 2, extra.begin(), extra.end());
        return entries;
    };
    // The release 1.2.0 as quillon.tar.gz, of these entries, signed as `signing` says.
    auto release = [&](const std::vector<testing::ArchiveEntry>& entries, const Signing& signing = {}) {
        return package("quillon.tar.gz", v, entries, signing);
    };
    const std::string marker(portable_marker_name());
    // A release under a name of its own, whose length the texts below name.
    const std::string sized = package("sized.tar.gz", v, good_package(v));
    const std::uint64_t length = fs::file_size(served / "sized.tar.gz");
    const std::vector<Case> cases = {
        {"manifest not JSON", [&] { testing::write_file(served / "latest.json", "<html>It works</html>"); },
         Stage::Check, "the update manifest is not valid JSON"},
        {"no package for this platform",
         [&] {
             // Written by hand so the only platform is windows-x86_64.
             testing::write_file(
                 served / "latest.json",
                 R"({"version": "1.2.0", "platforms": {"windows-x86_64": {"url": "https://x/q.zip", "signature": "s"}}})");
         },
         Stage::Check, "the update manifest has no package for linux-x86_64"},
        {"no package size",
         [&] {
             // Everything a valid manifest has except "size".
             const Json manifest = {
                 {"version", v},
                 {"platforms",
                  {{"linux-x86_64", {{"url", base + url}, {"signature", release(good_package(v))}}}}}};
             testing::write_file(served / "latest.json", manifest.dump());
         },
         Stage::Check, "the update manifest gives no package size for linux-x86_64"},
        {"lower version",
         [&] { serve_manifest("0.1.0", url, package("quillon.tar.gz", "0.1.0", good_package("0.1.0"))); },
         Stage::Check, "the update server offers version 0.1.0, older than the installed 0.1.6"},
        {"signature missing", [&] { serve_manifest(v, url, ""); }, Stage::Check,
         "the update's signature is missing"},
        {"slow manifest", [&] { serve_manifest(v, url, release(good_package(v))); }, Stage::Check,
         "the update server did not answer within 1500 ms", "/slow/updates/stable/latest.json", 1500},
        {"manifest redirected to http", [&] { serve_manifest(v, url, release(good_package(v))); },
         Stage::Check, "the update server redirected to an unencrypted http address",
         "/redirect-http/updates/stable/latest.json"},
        {"signature malformed",
         [&] {
             // The real package is served; only the signature text is broken.
             release(good_package(v));
             serve_manifest(v, url, "untrusted comment: x\nnot Base64\ntrusted comment: y\nzzzz\n");
         },
         Stage::Download, "the update's signature is malformed"},
        {"signed with another key",
         [&] {
             // Signed by the second key pair, whose public key the updater does not hold.
             serve_manifest(v, url, release(good_package(v), {"other", false, std::nullopt}));
         },
         Stage::Download, "the update is signed with another key"},
        {"signed in minisign's legacy form",
         [&] {
             // Signed by the right key, but in the legacy form.
             serve_manifest(v, url, release(good_package(v), {"key", true, std::nullopt}));
         },
         Stage::Download,
         "the update's signature is of minisign's legacy form, which the updater does not accept: packages "
         "are "
         "signed pre-hashed (minisign -S without -l)"},
        {"signature over other bytes",
         [&] {
             // Signs other bytes under exactly the release's trusted comment, so only the bytes
             // differ.
             const std::string signature = package("other.tar.gz", "1.2.1", good_package("1.2.1"),
                                                   {"key", false, "quillon 1.2.0 quillon.tar.gz"});
             release(good_package(v));
             serve_manifest(v, url, signature);
         },
         Stage::Download, "the update's signature does not match the package"},
        {"an older signed release offered as the newer version",
         [&] {
             // A genuine signature of 0.1.0 served as version 1.2.0: the bytes match but the
             // trusted comment names 0.1.0.
             serve_manifest(v, "/files/quillon-0.1.0.tar.gz",
                            package("quillon-0.1.0.tar.gz", "0.1.0", good_package("0.1.0")));
         },
         Stage::Download,
         "the update's signature is for \"quillon 0.1.0 quillon-0.1.0.tar.gz\", not for \"quillon 1.2.0 "
         "quillon-0.1.0.tar.gz\""},
        {"signature naming another file",
         [&] {
             // The trusted comment names a file other than the one downloaded.
             serve_manifest(v, url,
                            release(good_package(v), {"key", false, "quillon 1.2.0 quillon-1.2.0.zip"}));
         },
         Stage::Download,
         "the update's signature is for \"quillon 1.2.0 quillon-1.2.0.zip\", not for \"quillon 1.2.0 "
         "quillon.tar.gz\""},
        {"signature with minisign's own trusted comment",
         [&] {
             // The empty comment leaves minisign's own, so only the start of the error text is
             // fixed and compared.
             serve_manifest(v, url, release(good_package(v), {"key", false, ""}));
         },
         Stage::Download, "the update's signature is for \"timestamp:"},
        {"package longer than the manifest's size",
         [&] { serve_manifest(v, "/files/sized.tar.gz", sized, -1); }, Stage::Download,
         "the update package is longer than the " + std::to_string(length - 1) + " bytes the manifest gives"},
        {"package shorter than the manifest's size",
         [&] { serve_manifest(v, "/files/sized.tar.gz", sized, 1); }, Stage::Download,
         "the update package is " + std::to_string(length) + " bytes, shorter than the " +
             std::to_string(length + 1) + " bytes the manifest gives"},
        {"download cut off half-way", [&] { serve_manifest(v, "/cut" + url, release(good_package(v))); },
         Stage::Download, "the download was cut off"},
        {"slow package", [&] { serve_manifest(v, "/slow" + url, release(good_package(v))); }, Stage::Download,
         "the update server did not answer within 1500 ms", "/updates/stable/latest.json", 1500},
        {"package redirected to http",
         [&] { serve_manifest(v, "/redirect-http" + url, release(good_package(v))); }, Stage::Download,
         "the update server redirected to an unencrypted http address"},
        {"package not found",
         [&] {
             // The signature names none.tar.gz, so the missing file alone is what fails.
             serve_manifest(v, "/files/none.tar.gz",
                            release(good_package(v), {"key", false, "quillon 1.2.0 none.tar.gz"}));
         },
         Stage::Download, "the update server answered HTTP 404"},
        {"entry climbing out",
         [&] { serve_manifest(v, url, release(with({file_entry(top + "../../escaped", "x")}))); },
         Stage::Install,
         "the update archive's entry \"quillon-1.2.0/../../escaped\" climbs out of its folder"},
        {"absolute entry", [&] { serve_manifest(v, url, release(with({file_entry(escaped, "x")}))); },
         Stage::Install, "the update archive's entry \"" + escaped + "\" has an absolute path"},
        {"link pointing out",
         [&] { serve_manifest(v, url, release(with({symlink_entry(top + "escaped", "../..")}))); },
         Stage::Install, "the update archive's link \"quillon-1.2.0/escaped\" points out of its folder"},
        {"no program in the package",
         [&] {
             // A marker and files, but no program entry.
             serve_manifest(v, url,
                            release({folder_entry(top), file_entry(top + marker, "quillon\n"),
                                     file_entry(top + "readme.txt", "hello")}));
         },
         Stage::Install, "the update package holds no quillon program"},
        {"no marker in the package",
         [&] {
             // The program alone, with no marker.
             serve_manifest(v, url,
                            release({folder_entry(top), file_entry(top + "quillon", stand_in(v), 0755)}));
         },
         Stage::Install, "the update package holds no quillon-portable.txt, so it is no portable archive"},
        {"a package whose marker does not list all its files",
         [&] { serve_manifest(v, url, release(with({file_entry(top + "unlisted.txt", "x")}))); },
         Stage::Install,
         "the update package's quillon-portable.txt does not list exactly the files it holds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cases share the served folder; each overwrites the manifest and package the previous one
        // left.
        c.serve();
        // A fresh Updater per case, with the case's endpoint, so no handle or download carries
        // over.
        Updater updater(config(c.endpoint));
        auto found = wait_for([&](Updater::Done done) { updater.check(c.timeout_ms, std::move(done)); });
        if (c.fails_at == Stage::Check) {
            ASSERT_FALSE(found);
            EXPECT_EQ(found.error(), c.error);
            expect_installed_unchanged();
            continue;
        }
        ASSERT_TRUE(found) << found.error();
        const auto rid = found->at("rid").get<std::uint64_t>();
        auto downloaded = wait_for([&](Updater::Done done) {
            updater.download(rid, c.timeout_ms, std::make_shared<Events>(), std::move(done));
        });
        // Install runs even after a failed download, to show it refuses instead of using a partial
        // file.
        auto installed = wait_for([&](Updater::Done done) { updater.install(rid, std::move(done)); });
        if (c.fails_at == Stage::Download) {
            ASSERT_FALSE(downloaded);
            // Only the leading part of the error is compared, so texts may go on, as the
            // trusted-comment case does.
            EXPECT_EQ(downloaded.error().substr(0, c.error.size()), c.error) << downloaded.error();
            ASSERT_FALSE(installed);
            EXPECT_EQ(installed.error(), "the update has not been downloaded");
        } else {
            ASSERT_TRUE(downloaded) << downloaded.error();
            ASSERT_FALSE(installed);
            EXPECT_EQ(installed.error(), c.error);
        }
        expect_installed_unchanged();
        // symlink_status also finds a dangling link named escaped in the test folder.
        EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "escaped")));
    }
}

TEST_F(UpdaterTest, AnUpdateReplacesOnlyThePackagesOwnFilesAndNothingInAFolderNotUnpackedFromTheArchive) {
    const std::string name = "quillon-1.2.0-Linux.tar.gz";
    serve_manifest("1.2.0", "/files/" + name, package(name, "1.2.0", good_package("1.2.0")));
    const fs::path cases_folder = folder / "cases";
    // The folder the updater is told the program runs from; it is rebuilt for each case.
    const fs::path dir = cases_folder / "bin";  // where the program runs from
    const fs::path outside = cases_folder / "outside";
    // {dir} stands for the folder and is filled in below.
    const std::string not_portable =
        "the update does not replace anything in {dir}, which was not unpacked from Quillon's portable "
        "archive: "
        "update Quillon with the package manager that installed it, or unpack the new portable archive";
    const std::string in_the_way =
        "\" in {dir}, which the portable archive did not put there: move it away and try again";
    const std::string old_listed = "quillon\nlib/libold.so\nlibold.so\n";
    struct Case {
        const char* what;
        std::function<void()> make;  // fills `dir`
        std::string error;           // the install's, {dir} standing for the folder; none: it installs
    };
    const std::vector<Case> cases = {
        {"the program copied into a folder of the user's",
         [&] {
             // The program without any marker, among files of the user's.
             testing::write_file(dir / "quillon", stand_in("0.1.6"));
             fs::permissions(dir / "quillon", fs::perms::owner_all);
             testing::write_file(dir / "notes.txt", "my notes\n");
             testing::write_file(dir / "backup.sh", "#!/bin/sh\ncp -a ~/work /backup\n");
             fs::permissions(dir / "backup.sh", fs::perms::owner_all);
         },
         not_portable},
        {"a marker that does not list the program", [&] { make_portable(dir, "quillon.bin\n"); },
         not_portable},
        {"a marker naming a file outside the folder",
         [&] { make_portable(dir, "quillon\n../outside/mine.txt\n"); },
         "the portable folder's list of files names \"../outside/mine.txt\", which is no path inside the "
         "folder"},
        {"a file of the user's where the package puts one",
         [&] {
             // A file at share/notes.txt that the old marker does not list, where the package puts
             // one.
             make_portable(dir, old_listed);
             testing::write_file(dir / "share" / "notes.txt", "my notes\n");
         },
         "the update would replace \"share/notes.txt" + in_the_way},
        {"a link of the user's where the package has a folder",
         [&] {
             make_portable(dir, old_listed);
             // share is a link to the outside folder where the package has a folder; following it
             // would write outside.
             fs::create_directory_symlink(outside, dir / "share");
         },
         "the update would replace \"share" + in_the_way},
        {"a portable folder with the user's files in it",
         [&] {
             // Files not in the marker beside the package's: the update keeps them and succeeds.
             make_portable(dir, old_listed);
             testing::write_file(dir / "notes.txt", "my notes\n");
             testing::write_file(dir / "lib" / "mine.so", "my library");
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each case from nothing, with a file outside the program's folder that no case may
        // touch.
        fs::remove_all(cases_folder);
        testing::write_file(outside / "mine.txt", "beside the program's folder");
        c.make();
        // Covers the outside folder too, so a write through a link would change it.
        const auto before = tree_digest(cases_folder);
        UpdaterConfig conf = config();
        conf.program_dir = QString::fromStdString(dir.string());
        Updater updater(conf);
        auto found = wait_for([&](Updater::Done done) { updater.check(30'000, std::move(done)); });
        ASSERT_TRUE(found) << found.error();
        const auto rid = found->at("rid").get<std::uint64_t>();
        auto downloaded = wait_for([&](Updater::Done done) {
            updater.download(rid, 900'000, std::make_shared<Events>(), std::move(done));
        });
        ASSERT_TRUE(downloaded) << downloaded.error();
        auto installed = wait_for([&](Updater::Done done) { updater.install(rid, std::move(done)); });

        if (!c.error.empty()) {
            ASSERT_FALSE(installed);
            std::string expected = c.error;
            // {dir} becomes the folder's canonical path; 5 is the length of "{dir}".
            if (const auto at = expected.find("{dir}"); at != std::string::npos)
                expected.replace(at, 5, fs::canonical(dir).string());
            EXPECT_EQ(installed.error(), expected);
            EXPECT_EQ(tree_digest(cases_folder), before);  // nothing moved, nothing left behind
            continue;
        }
        ASSERT_TRUE(installed) << installed.error();
        // The old package's files went, the new package's came, the user's stayed as they were.
        auto expected = before;
        // Exactly the old marker's entries go; bin/lib stays because it still holds the user's
        // mine.so.
        for (const char* old :
             {"bin/quillon", "bin/quillon-portable.txt", "bin/lib/libold.so", "bin/libold.so"})
            expected.erase(old);
        const auto after = tree_digest(cases_folder);
        // The added entries' digests are taken from the result, and the program's content is
        // checked separately.
        for (const char* added :
             {"bin/quillon", "bin/quillon-portable.txt", "bin/share", "bin/share/notes.txt"}) {
            ASSERT_TRUE(after.contains(added)) << added;
            expected[added] = after.at(added);
        }
        EXPECT_EQ(after, expected);
        EXPECT_EQ(testing::read_file(dir / "quillon"), stand_in("1.2.0"));
        EXPECT_EQ(after.at("bin/notes.txt"), before.at("bin/notes.txt"));
        EXPECT_EQ(after.at("bin/lib/mine.so"), before.at("bin/lib/mine.so"));
    }
}

TEST_F(UpdaterTest, AProgramOfThePackageManagerIsOfferedTheUpdateButNeverOverwritten) {
    serve_manifest("1.2.0", "/files/quillon.tar.gz",
                   package("quillon.tar.gz", "1.2.0", good_package("1.2.0")));
    UpdaterConfig c = config();
    // A folder of the system's package manager: check and download still work, install refuses.
    c.program_dir = QStringLiteral("/usr/bin");
    Updater updater(c);
    auto found = wait_for([&](Updater::Done done) { updater.check(30'000, std::move(done)); });
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->at("version"), "1.2.0");
    const auto rid = found->at("rid").get<std::uint64_t>();
    auto downloaded = wait_for([&](Updater::Done done) {
        updater.download(rid, 900'000, std::make_shared<Events>(), std::move(done));
    });
    ASSERT_TRUE(downloaded) << downloaded.error();
    auto installed = wait_for([&](Updater::Done done) { updater.install(rid, std::move(done)); });
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "Quillon was installed by the system's package manager, which updates it");

    EXPECT_TRUE(managed_by_package_manager(QStringLiteral("/usr/bin")));
    EXPECT_TRUE(managed_by_package_manager(QStringLiteral("/usr/lib/quillon/")));
    // "/usrlocal/quillon" begins with the text "/usr" yet does not count, so a bare text prefix is
    // not enough.
    EXPECT_FALSE(managed_by_package_manager(QStringLiteral("/usrlocal/quillon")));
    // The test's own portable folder is not a package manager's.
    EXPECT_FALSE(managed_by_package_manager(QString::fromStdString(program_dir.string())));
}

TEST_F(UpdaterTest, TheEnvironmentOverridesTheBuildsUpdateSettings) {
    // Values from the build, with no override variables set.
    const UpdaterConfig built = updater_config();
    EXPECT_TRUE(built.endpoint.startsWith(u"https://")) << built.endpoint.toStdString();
    EXPECT_TRUE(built.endpoint.endsWith(u"/updates/stable/latest.json")) << built.endpoint.toStdString();
    EXPECT_EQ(built.public_key.size(), 152u);
    EXPECT_EQ(built.current_version, "0.1.6");
    // The variables are set only around this call and unset at once, so later tests see the
    // build's values.
    qputenv("QL_UPDATE_ENDPOINT", "https://127.0.0.1:1/updates/stable/latest.json");
    qputenv("QL_UPDATE_PUBKEY", "RWQ");
    qputenv("QL_UPDATE_CA", "/tmp/ca.pem");
    const UpdaterConfig overridden = updater_config();
    qunsetenv("QL_UPDATE_ENDPOINT");
    qunsetenv("QL_UPDATE_PUBKEY");
    qunsetenv("QL_UPDATE_CA");
    EXPECT_EQ(overridden.endpoint, QStringLiteral("https://127.0.0.1:1/updates/stable/latest.json"));
    // The key comes through as given, with no check of its form at this point.
    EXPECT_EQ(overridden.public_key, "RWQ");
    EXPECT_EQ(overridden.ca_file, QStringLiteral("/tmp/ca.pem"));
}

}  // namespace
}  // namespace quillon
