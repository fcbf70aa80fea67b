// The engine's file backend over real files, and the buffered reader image loading uses.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "lib/tiny_io.h"
#include "support/temp_dir.h"

namespace vesk::test {
namespace {

using namespace quorvel::lib;

// The span borrows the characters, so the string behind the view must outlive every use of the
// result.
std::span<const std::uint8_t> bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t *>(s.data()), s.size()};
}
// native() refers to the path's own string. A temporary path lives until the end of the full
// expression, which is long enough for a call that takes the span as an argument, but the span
// must not be kept.
std::span<const std::uint8_t> pathBytes(const std::filesystem::path &p) { return bytes(std::string_view(p.native())); }

TEST(TinyIo, PathsAndErrors) {
    const TinyIo io = TinyIo::system();
    TempDir dir;
    const auto file = dir.path() / "a";
    writeFile(file, "0123456789");

    EXPECT_EQ(io.dirOpenFile(cwd, pathBytes(dir.path() / "missing")).error(), IoError::FileNotFound);
    // The explicit length 3 keeps the embedded NUL in the view; built from the literal alone, it
    // would stop after "a" and name a valid path.
    EXPECT_EQ(io.dirOpenFile(cwd, bytes(std::string_view("a\0b", 3))).error(), IoError::BadPathName);
    EXPECT_EQ(io.dirOpenFile(cwd, bytes(std::string_view(std::string(1024, 'x')))).error(), IoError::NameTooLong);

    // A buffer under 1,024 bytes is refused before anything is resolved.
    std::uint8_t small[1023];
    EXPECT_EQ(io.dirRealPathFile(cwd, pathBytes(file), small).error(), IoError::NameTooLong);
    std::uint8_t out[1024];
    const auto canonical = std::filesystem::canonical(file).native();
    // The extra "." component gives the call something to resolve, so returning the input
    // unchanged would not match the canonical path.
    auto real = io.dirRealPathFile(cwd, pathBytes(dir.path() / "." / "a"), out);
    ASSERT_TRUE(real);
    // The result is the number of bytes written, and the string is built from that count, so
    // nothing here relies on a terminator in out.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), *real), canonical);
    EXPECT_EQ(io.dirRealPathFile(cwd, pathBytes(dir.path() / "missing"), out).error(), IoError::FileNotFound);

    auto fd = io.dirOpenFile(cwd, pathBytes(file));
    ASSERT_TRUE(fd);
    real = io.fileRealPath(*fd, out);
    ASSERT_TRUE(real);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), *real), canonical);
    // One byte less than the path needs must be an error and not a shortened path. Unlike
    // dirRealPathFile, this call is held to the real length and not to a fixed minimum.
    EXPECT_EQ(io.fileRealPath(*fd, std::span(out, canonical.size() - 1)).error(), IoError::NameTooLong);
    auto st = io.fileStat(*fd);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->kind, FileKind::file);
    EXPECT_EQ(st->size, 10u);
    EXPECT_EQ(*io.fileLength(*fd), 10u);
    io.fileClose(*fd);

    // The refused delete must leave the directory and its file in place, because the next line
    // still deletes that file.
    EXPECT_EQ(io.dirDeleteFile(cwd, pathBytes(dir.path())).error(), IoError::IsDir);
    EXPECT_TRUE(io.dirDeleteFile(cwd, pathBytes(file)));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(io.dirDeleteFile(cwd, pathBytes(file)).error(), IoError::FileNotFound);
}

TEST(TinyIo, Reads) {
    const TinyIo io = TinyIo::system();
    // Only empty buffers: no system call, so not even a bad descriptor fails.
    std::span<std::uint8_t> empty[2];
    EXPECT_EQ(*io.fileReadPositional(-1, empty, 0), 0u);

    TempDir dir;
    writeFile(dir.path() / "f", "abcdefghij");
    auto fd = io.dirOpenFile(cwd, pathBytes(dir.path() / "f"));
    ASSERT_TRUE(fd);
    std::uint8_t a[3], b[4];
    // From offset 2 the read fills a with "cde", passes over the empty span and fills b with
    // "fghi": 3 + 0 + 4 = 7 bytes.
    const std::span<std::uint8_t> two[] = {a, std::span<std::uint8_t>(), b};
    EXPECT_EQ(*io.fileReadPositional(*fd, two, 2), 7u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(a), 3) + std::string(reinterpret_cast<char *>(b), 4), "cdefghi");

    // The reader: a small buffer, an offset, and the end of the file.
    std::uint8_t buffer[4];
    FileReader reader(io, *fd, buffer);
    ASSERT_TRUE(reader.seekTo(3));
    std::uint8_t got[5];
    // Five bytes through a four-byte buffer: one buffer's worth cannot satisfy the request. It
    // starts at offset 3 and ends at 8.
    ASSERT_TRUE(reader.readExact(got));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(got), 5), "defgh");
    // Only "ij" is left after offset 8, so a request for five bytes reports the end instead of a
    // short success.
    EXPECT_EQ(reader.readExact(got).error(), FileReader::Error::EndOfStream);
    io.fileClose(*fd);

    // A pipe cannot be read positionally: the reader streams instead.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "pipe data", 9), 9);
    // With the write end closed, the reader sees the end of the stream after nine bytes; left
    // open, the second read would block.
    close(fds[1]);
    FileReader piped(io, fds[0], buffer);
    std::uint8_t all[16];
    auto n = piped.readSome(all);
    ASSERT_TRUE(n);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(all), *n), "pipe data");
    // Zero bytes with success is how readSome reports the end, where readExact returns an error.
    EXPECT_EQ(*piped.readSome(all), 0u);
    io.fileClose(fds[0]);
}

TEST(TinyIo, FutexWaitReturnsWhenTheWordDiffers) {
    const TinyIo io = TinyIo::system();
    std::uint32_t word = 1;
    const std::uint64_t one_ms = 1'000'000;
    io.futexWait(&word, 0, nullptr); // not the expected value: returns at once
    io.futexWait(&word, 1, &one_ms); // times out
    // No thread is waiting, so this only shows that a wake without waiters returns.
    io.futexWake(&word, 1);
}

} // namespace
} // namespace vesk::test
