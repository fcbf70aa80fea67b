// The local context server's files: the discovery directory and its privacy check, the private
// temporary directory with the socket, the manifest, and what start, stop and release leave.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "LocalContextServerFixture.h"

namespace vesk {
namespace {

using namespace test;

using Domain = ContextServerError::Domain;

// Only a ContextServerError becomes a value here, and nullopt means the operation returned
// normally. Any other exception type escapes and fails the test, so a JSON error, for example,
// cannot pass for one of the server's own.
template <class Operation>
std::optional<ContextServerError> errorOf(Operation operation) {
    try {
        operation();
    } catch (const ContextServerError &error) {
        return error;
    }
    return std::nullopt;
}

TEST_F(LocalContextServerTest, MakesMissingDiscoveryDirectoriesPrivateAndPreparesTheSocketDirectory) {
    const auto nested = discovery / "a" / "b";
    auto server = makeServer(nested);

    // Each level is checked, as the constructor makes all the missing ones and not just the last.
    // The mask 07777 drops the file type but keeps the setuid, setgid and sticky bits, so the mode
    // must be exactly 0700.
    for (const auto &path : {discovery, discovery / "a", nested}) {
        EXPECT_EQ(modeOf(path) & 07777, 0700u) << path;
    }
    EXPECT_EQ(server->directory().parent_path(), temporary);
    EXPECT_TRUE(server->directory().filename().string().starts_with("vesk-context-"));
    // The placeholder characters of the template are replaced one for one, so the finished name
    // keeps the template's length.
    EXPECT_EQ(server->directory().filename().string().size(), LocalContextServer::temporaryDirectoryTemplate.size());
    EXPECT_EQ(modeOf(server->directory()) & 07777, 0700u);
    EXPECT_TRUE(isEmptyDirectory(server->directory())); // no socket before start
    EXPECT_EQ(server->socketPath(), (server->directory() / "bridge.sock").string());
    EXPECT_EQ(server->manifestURL(), nested / (server->instanceID().string() + ".json"));
    EXPECT_TRUE(isEmptyDirectory(nested)); // no manifest before start
}

TEST_F(LocalContextServerTest, RefusesDiscoveryDirectoriesThatAreNotPrivate) {
    // This target would pass the check by itself, being owned by the user with mode 0700. The link
    // case below can therefore fail only because it is a link.
    const auto privateTarget = root.path() / "private";
    std::filesystem::create_directory(privateTarget);
    ::chmod(privateTarget.c_str(), 0700);

    struct Case {
        const char *name;
        std::function<void(const std::filesystem::path &)> make;
        bool needsRoot = false;
    };
    const std::vector<Case> cases = {
        {"group bits",
         [](const auto &path) {
             // The mode is set in a separate step because the umask filters the one a new
             // directory gets, while chmod applies the bits as given.
             std::filesystem::create_directory(path);
             ::chmod(path.c_str(), 0750);
         }},
        {"other bits",
         [](const auto &path) {
             // A single search bit for others is enough to be refused, even though it allows no
             // listing.
             std::filesystem::create_directory(path);
             ::chmod(path.c_str(), 0701);
         }},
        {"link to a private directory", [&](const auto &path) { std::filesystem::create_directory_symlink(privateTarget, path); }},
        {"regular file", [](const auto &path) { writeFile(path, "x"); }},
        {"another user's",
         [](const auto &path) {
             // The mode is the accepted 0700, which leaves ownership as the only thing wrong with
             // this directory.
             std::filesystem::create_directory(path);
             ::chmod(path.c_str(), 0700);
             [[maybe_unused]] int r = ::chown(path.c_str(), 65534, 65534);
         },
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::getuid() != 0) continue; // only root can hand a directory to another user
        // The case's name is also its file name, and the check after the loop finds the link by
        // it.
        const auto path = root.path() / c.name;
        c.make(path);
        const mode_t before = modeOf(path);

        const auto error = errorOf([&] { makeServer(path); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), Domain::context);
        EXPECT_EQ(ContextServerError::contextDomain, "VeskContext");
        EXPECT_EQ(error->code(), 1);
        EXPECT_EQ(error->errorDescription(), "Context discovery directory must be a private directory owned by this user.");
        EXPECT_EQ(modeOf(path), before); // an existing directory is never changed
        // A refused construction leaves no socket directory behind, and the next line shows that
        // nothing was written through the link either.
        EXPECT_TRUE(isEmptyDirectory(temporary));
        EXPECT_TRUE(isEmptyDirectory(privateTarget));
    }
    // A trailing separator must not make the check look through the link.
    const auto link = root.path() / "link to a private directory";
    // With the slash at the end, path resolution follows the final link even for lstat. It would
    // then report the target, which is private and owned by this user.
    EXPECT_TRUE(errorOf([&] { makeServer(link.string() + "/"); }).has_value());
}

TEST_F(LocalContextServerTest, ReportsDirectoriesThatCannotBeMade) {
    // A regular file stands where a parent directory is needed, so creation fails with ENOTDIR,
    // and that errno comes through as the code.
    writeFile(root.path() / "file", "x");
    auto error = errorOf([&] { makeServer(root.path() / "file" / "discovery"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), Domain::fileSystem);
    EXPECT_EQ(error->code(), ENOTDIR);

    ::setenv("TMPDIR", (root.path() / "missing").c_str(), 1);
    // Here the discovery directory is no obstacle, but the private directory cannot be made under
    // a missing TMPDIR. That failure has the posix domain and the general code EIO, not the errno
    // of the failed call.
    error = errorOf([&] { makeServer(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), Domain::posix);
    EXPECT_EQ(error->code(), EIO);
}

TEST_F(LocalContextServerTest, ManifestNamesTheListeningSocketUntilStop) {
    // An existing discovery directory is accepted only if it is private already, so the test sets
    // the mode itself. The foreign file in it has to survive both start and stop.
    std::filesystem::create_directory(discovery);
    ::chmod(discovery.c_str(), 0700);
    writeFile(discovery / "left-behind.json", "{}");
    auto server = startServer();

    const std::string text = readFile(server->manifestURL());
    const auto manifest = nlohmann::json::parse(text);
    // The parsed object keeps its keys sorted, so equal text also means that the server wrote the
    // keys in alphabetical order.
    EXPECT_EQ(text, manifest.dump()); // compact, no trailing line feed
    EXPECT_EQ(manifest.size(), 4u);
    EXPECT_EQ(manifest["protocol_version"], 1);
    EXPECT_EQ(manifest["instance_id"], server->manifestURL().stem().string());
    EXPECT_EQ(manifest["instance_id"], server->instanceID().string());
    EXPECT_EQ(manifest["pid"], ::getpid());
    EXPECT_EQ(manifest["socket_path"], server->socketPath());
    EXPECT_EQ(modeOf(server->manifestURL()) & 07777, 0600u);
    const std::string socket = manifest["socket_path"];
    EXPECT_TRUE(S_ISSOCK(modeOf(socket)));
    EXPECT_EQ(modeOf(socket) & 07777, 0600u);
    EXPECT_EQ(modeOf(std::filesystem::path(socket).parent_path()) & 07777, 0700u);
    // The line feed ends the request. An answer proves that the path in the manifest leads to a
    // server that is really listening, not merely to a socket file.
    const auto answer = ask(socket, R"({"method":"ping"})" "\n");
    EXPECT_EQ(nlohmann::json::parse(answer.received)["result"]["method"], "ping");

    server->stop();
    EXPECT_FALSE(std::filesystem::exists(server->manifestURL()));
    EXPECT_FALSE(std::filesystem::exists(server->directory()));
    EXPECT_EQ(connectTo(socket), -1);
    EXPECT_EQ(readFile(discovery / "left-behind.json"), "{}"); // others' files stay
    // A second stop finds its files gone already and must neither fail nor touch anything else in
    // the discovery directory.
    server->stop();
    EXPECT_TRUE(std::filesystem::exists(discovery / "left-behind.json"));
    EXPECT_TRUE(isEmptyDirectory(temporary));
}

TEST_F(LocalContextServerTest, EachServerHasItsOwnManifestAndReleaseStops) {
    auto first = startServer();
    // Both servers run in one process and share its pid and discovery directory, so only the
    // instance ID keeps their manifests apart.
    auto second = startServer();
    EXPECT_NE(first->instanceID(), second->instanceID());
    EXPECT_NE(first->socketPath(), second->socketPath());
    EXPECT_TRUE(std::filesystem::exists(first->manifestURL()));
    EXPECT_TRUE(std::filesystem::exists(second->manifestURL()));

    first->stop();
    first.reset();
    std::vector<std::filesystem::path> left;
    for (const auto &entry : std::filesystem::directory_iterator(discovery)) left.push_back(entry.path());
    EXPECT_EQ(left, std::vector<std::filesystem::path>{second->manifestURL()});

    // Both paths are copied before the reset, since the server that supplies them no longer exists
    // afterwards.
    const auto manifest = second->manifestURL();
    const auto directory = second->directory();
    second.reset(); // no stop: the release does it
    EXPECT_FALSE(std::filesystem::exists(manifest));
    EXPECT_FALSE(std::filesystem::exists(directory));
    EXPECT_TRUE(isEmptyDirectory(discovery));
}

TEST_F(LocalContextServerTest, SocketPathMayTakeAtMost103Bytes) {
    // <temporary>/vesk-context-XXXXXX/bridge.sock adds 32 bytes to the temporary directory.
    for (const std::size_t length : {103u, 104u}) {
        SCOPED_TRACE(length);
        auto parent = root.path() / ("long" + std::to_string(length));
        const std::size_t base = parent.string().size() + 1;
        // This keeps the unsigned subtraction below from wrapping around and leaves at least one
        // character for the folder's name.
        ASSERT_LT(base, length - 32);
        // With a parent path of 40 bytes, base is 41 including the separator. For length 103 the
        // name then gets 103 - 32 - 41 = 30 letters, and 41 + 30 + 32 gives 103 again.
        const auto folder = parent / std::string(length - 32 - base, 'd');
        std::filesystem::create_directories(folder);
        ::setenv("TMPDIR", folder.c_str(), 1);

        auto server = makeServer();
        ASSERT_EQ(server->socketPath().size(), length);
        // The length is checked in start and not in the constructor, so a server with a path that
        // is too long can still be made.
        const auto error = errorOf([&] { server->start(); });
        if (length == 103) {
            EXPECT_FALSE(error);
            EXPECT_TRUE(std::filesystem::exists(server->manifestURL()));
            EXPECT_TRUE(ask(server->socketPath(), R"({"method":"ping"})" "\n").received.ends_with("\n"));
        } else {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->domain(), Domain::posix);
            EXPECT_EQ(error->code(), ENAMETOOLONG);
            EXPECT_FALSE(std::filesystem::exists(server->manifestURL()));
            // This failure leaves the directory in place but empty, and the stop below removes it.
            // A failed manifest, by contrast, takes the directory away within start.
            EXPECT_TRUE(isEmptyDirectory(server->directory()));
        }
        const auto directory = server->directory();
        // After a good and a failed start alike, stop may be called twice and be followed by the
        // release without harm.
        server->stop();
        server->stop();
        server.reset();
        EXPECT_FALSE(std::filesystem::exists(directory));
    }
}

TEST_F(LocalContextServerTest, FailedManifestStopsTheServer) {
    // Something already at the manifest's name: the open is exclusive and follows no link.
    auto server = makeServer();
    const auto outside = root.path() / "outside";
    writeFile(outside, "keep");
    // Had the open followed the link, the text of the outside file would have been replaced by the
    // manifest.
    std::filesystem::create_symlink(outside, server->manifestURL());
    const auto error = errorOf([&] { server->start(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), Domain::posix);
    EXPECT_EQ(error->code(), EIO);
    EXPECT_EQ(readFile(outside), "keep");
    // The failed start cleans up after itself: directory and socket are gone without a call to
    // stop.
    EXPECT_FALSE(std::filesystem::exists(server->directory()));
    EXPECT_EQ(connectTo(server->socketPath()), -1);

    // A socket path that JSON cannot carry: the encoder's error, after stopping.
    const auto odd = root.path() / "odd\xff";
    std::filesystem::create_directory(odd);
    ::setenv("TMPDIR", odd.c_str(), 1);
    // The byte 0xff occurs in no valid UTF-8 text, and nlohmann's dump throws on such strings by
    // default. The constructor does not encode the path, so the error appears only in start.
    auto unencodable = makeServer();
    EXPECT_THROW(unencodable->start(), nlohmann::json::exception);
    EXPECT_FALSE(std::filesystem::exists(unencodable->manifestURL()));
    EXPECT_FALSE(std::filesystem::exists(unencodable->directory()));
}

} // namespace
} // namespace vesk
