// The shared file routines in process: reading whole (mapped or not),
// output blocks of every size class, and the temporary file's life.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include "files.h"
#include "tvxblock.h"
#include "tvxinput.h"
#include "tvxset.h"
#include "tvxsignals.h"
#include "tvxwrite.h"

using namespace tvxtest;

namespace {

class Io : public ::testing::Test {
public:
    static void SetUpTestSuite() { tvx::io::install_signal_handlers(); }
    ScratchDir scratch{"tvxio"};
};

Bytes pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(i * 7 + 3);
    return b;
}

TEST_F(Io, ReadsWholeFiles) {
    struct Case {
        size_t size;
        bool mapped;
    };
    const Case cases[] = {{0, false}, {1, true}, {4096, true}, {4097, true}, {3 << 20, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const Bytes content = pattern(c.size);
        write_file(scratch / "in.mid", content);
        tvx::io::Input in;
        ASSERT_TRUE(in.open((scratch / "in.mid").string()));
        ASSERT_TRUE(in.read_all());
        EXPECT_EQ(in.mapped(), c.mapped);
        EXPECT_EQ(Bytes(in.bytes().begin(), in.bytes().end()), content);
        EXPECT_TRUE(in.intact());
    }
}

// A stream that cannot seek is read from where it stands to its end.
TEST_F(Io, ReadsPipes) {
    const Bytes content = pattern(200000);  // several pieces
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    FILE* reader = fdopen(fds[0], "rb");
    ASSERT_NE(reader, nullptr);
    std::thread writer([&] {
        ASSERT_EQ(write(fds[1], content.data(), content.size()), static_cast<ssize_t>(content.size()));
        close(fds[1]);
    });
    tvx::io::Input in;
    in.adopt(reader);
    ASSERT_TRUE(in.read_all());
    writer.join();
    EXPECT_FALSE(in.mapped());
    EXPECT_EQ(Bytes(in.bytes().begin(), in.bytes().end()), content);
    in.close();
    std::fclose(reader);  // adopted streams stay the caller's
}

// Past the caller's cap a file is refused by its size, a pipe as soon as it
// passes it; a cap of any size is taken (the largest input is the caller's).
TEST_F(Io, RefusesPastTheCap) {
    const Bytes content = pattern(200000);  // several pieces of a pipe
    write_file(scratch / "in.mid", content);
    for (bool piped : {false, true}) {
        for (uint64_t cap : {uint64_t{199999}, uint64_t{200000}, UINT64_MAX}) {
            SCOPED_TRACE(testing::Message() << (piped ? "pipe " : "file ") << cap);
            tvx::io::Input in;
            FILE* stream = piped ? popen(("cat " + (scratch / "in.mid").string()).c_str(), "r") : nullptr;
            if (piped) {
                ASSERT_NE(stream, nullptr);
                in.adopt(stream);
            } else {
                ASSERT_TRUE(in.open((scratch / "in.mid").string()));
            }
            const tvx::io::Status s = in.read_all(cap);
            if (cap < content.size()) {
                EXPECT_EQ(s.error(), tvx::io::TOO_LARGE);
            } else {
                ASSERT_TRUE(s) << s.reason();
                EXPECT_EQ(Bytes(in.bytes().begin(), in.bytes().end()), content);
            }
            in.close();
            if (stream != nullptr) pclose(stream);
        }
    }
}

TEST_F(Io, RefusesDirectoriesAndMissingFiles) {
    tvx::io::Input in;
    // The status carries the reason; errno says the same.
    tvx::io::Status dir = in.open(scratch.path().string());
    EXPECT_EQ(dir.error(), EISDIR);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(dir.reason(), "Is a directory");
    tvx::io::Status none = in.open((scratch / "none.mid").string());
    EXPECT_FALSE(none);
    EXPECT_EQ(none.error(), ENOENT);
}

// Zero-filled and writable to the last byte, small (heap) or large (huge pages).
TEST_F(Io, OutputBlocks) {
    for (size_t size :
         {size_t{0}, size_t{1}, size_t{4096}, (size_t{4} << 20) - 1, size_t{4} << 20, (size_t{9} << 20) + 3}) {
        SCOPED_TRACE(size);
        tvx::io::OutputBlock block;
        ASSERT_TRUE(block.allocate(size));
        ASSERT_EQ(block.span().size(), size);
        bool zero = true;
        for (size_t i = 0; i < size; i += 4093) zero &= block.data()[i] == 0;
        if (size > 0) {
            zero &= block.data()[size - 1] == 0;
            block.data()[0] = block.data()[size - 1] = 0x5A;
        }
        EXPECT_TRUE(zero);
    }
}

TEST_F(Io, TemporaryFileLife) {
    const std::string dir = scratch.path().string() + "/";
    const Bytes song = pattern(100);
    write_file(scratch / "out.mus", "old");

    {  // renamed over the output, with the mode asked for
        tvx::io::TempFile t;
        ASSERT_TRUE(t.create(dir));
        EXPECT_EQ(t.path().substr(dir.size(), 3), "TVX");
        EXPECT_EQ(t.path().size(), dir.size() + 9);
        ASSERT_TRUE(t.write(song, 0640));
        ASSERT_TRUE(t.commit(dir + "out.mus"));
    }
    EXPECT_EQ(read_file(scratch / "out.mus"), song);
    struct stat st;
    ASSERT_EQ(stat((scratch / "out.mus").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(entries(scratch.path()), (std::vector<std::string>{"out.mus"}));

    {  // given up, or simply dropped: gone
        tvx::io::TempFile removed, dropped;
        ASSERT_TRUE(removed.create(dir));
        ASSERT_TRUE(dropped.create(dir));
        ASSERT_TRUE(dropped.write(song, 0644));
        EXPECT_TRUE(removed.remove());
    }
    EXPECT_EQ(entries(scratch.path()), (std::vector<std::string>{"out.mus"}));

    {  // a failed rename keeps it, when asked to
        tvx::io::TempFile t;
        ASSERT_TRUE(t.create(dir));
        ASSERT_TRUE(t.write(song, 0644));
        EXPECT_EQ(t.commit(dir + "missing/out.mus").error(), ENOENT);
        t.keep();
        EXPECT_EQ(read_file(t.path()), song);
    }
    EXPECT_EQ(entries_starting(scratch.path(), "TVX").size(), 1u);

    tvx::io::TempFile nowhere;
    EXPECT_EQ(nowhere.create(dir + "missing/").error(), ENOENT);
}

// Written in pieces, an output is replaced only once finished: dropped
// unfinished, the old file stays and no temporary file is left.
TEST_F(Io, OutputStreamReplacesOnlyWhenFinished) {
    const std::string out = (scratch / "out.wav").string();
    const Bytes song = pattern(200000);
    write_file(out, "old");
    for (bool finish : {false, true}) {
        SCOPED_TRACE(finish);
        tvx::io::OutputStream stream;
        ASSERT_TRUE(stream.open(out));
        for (size_t at = 0; at < song.size(); at += 65536)
            ASSERT_TRUE(stream.write({song.data() + at, std::min<size_t>(65536, song.size() - at)}));
        EXPECT_EQ(read_file(out), text("old"));
        if (finish) {
            ASSERT_TRUE(stream.finish(0640));
        }
    }
    EXPECT_EQ(read_file(out), song);
    EXPECT_EQ(entries(scratch.path()), (std::vector<std::string>{"out.wav"}));
    tvx::io::OutputStream nowhere;
    EXPECT_EQ(nowhere.open((scratch / "missing" / "out.wav").string()).error(), ENOENT);
}

// A set is replaced whole or not at all: one file that cannot be made
// (its folder missing, a directory in its place) leaves the new files
// unmade, the old ones whole and no temporary file; a set that can be made
// replaces them all, through a link too.
TEST_F(Io, SetIsReplacedWholeOrNotAtAll) {
    const Bytes one = pattern(3000), two = pattern(5000);
    const std::string dir = scratch.path().string() + "/";
    fs::create_directory(scratch / "d.mus");
    for (const char* bad : {"missing/c.mus", "d.mus"}) {
        SCOPED_TRACE(bad);
        write_file(dir + "b.mus", "old");
        const std::vector<tvx::io::SetFile> set = {{dir + "a.mus", one}, {dir + "b.mus", two}, {dir + bad, one}};
        const tvx::io::SetStatus s = tvx::io::write_set(set, 0644);
        EXPECT_FALSE(s);
        EXPECT_EQ(s.path, dir + bad);
        EXPECT_EQ(entries(scratch.path()), (std::vector<std::string>{"b.mus", "d.mus"}));
        EXPECT_EQ(read_file(dir + "b.mus"), text("old"));
    }
    fs::create_symlink("b.mus", scratch / "l.mus");
    const std::vector<tvx::io::SetFile> set = {{dir + "a.mus", one}, {dir + "l.mus", two}};
    ASSERT_TRUE(tvx::io::write_set(set, 0644));
    EXPECT_EQ(read_file(dir + "a.mus"), one);
    EXPECT_EQ(read_file(dir + "b.mus"), two);
    EXPECT_TRUE(fs::is_symlink(scratch / "l.mus"));
    EXPECT_EQ(entries(scratch.path()), (std::vector<std::string>{"a.mus", "b.mus", "d.mus", "l.mus"}));

    // More files than the temporaries alive at once: written one by one.
    fs::create_directory(scratch / "many");
    std::vector<std::string> names;
    std::vector<tvx::io::SetFile> many;
    for (int i = 0; i < 300; i++) names.push_back((scratch / "many" / ("p-" + std::to_string(i) + ".mus")).string());
    for (const std::string& n : names) many.push_back({n, one});
    ASSERT_TRUE(tvx::io::write_set(many, 0644));
    EXPECT_EQ(entries(scratch / "many").size(), 300u);
    EXPECT_EQ(read_file(names.back()), one);
}

// A name that the system follows to a pipe or a socket of this process
// ("pipe:[N]", no path to follow by hand) is written in place, whole, and
// leaves no temporary file anywhere.
TEST_F(Io, WritesThroughDescriptorNames) {
    const Bytes song = pattern(300000);  // more than a pipe holds at once
    for (bool socket : {false, true}) {
        for (const char* prefix : {"/proc/self/fd/", "/dev/fd/"}) {
            SCOPED_TRACE(testing::Message() << (socket ? "socket " : "pipe ") << prefix);
            int fds[2];
            ASSERT_EQ(socket ? socketpair(AF_UNIX, SOCK_STREAM, 0, fds) : pipe(fds), 0);
            const int reader = fds[0], writer = fds[1];
            Bytes got;
            std::thread drain([&] {
                uint8_t buf[65536];
                for (ssize_t n; (n = read(reader, buf, sizeof buf)) > 0;) got.insert(got.end(), buf, buf + n);
            });
            const tvx::io::Status s = tvx::io::write_output(prefix + std::to_string(writer), song,
                                                            tvx::io::new_file_mode());
            close(writer);
            drain.join();
            close(reader);
            EXPECT_TRUE(s) << s.reason();
            EXPECT_EQ(got, song);
        }
    }
}

}  // namespace
