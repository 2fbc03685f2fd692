/*
 * Runs the probe_media_file command on files in temporary directories and checks the answer, an
 * id, the size and the first bytes, along with the progress sent over a channel meanwhile. Large
 * files are sparse, so even two billion bytes take no room on disk. The expected progress follows
 * one rule: reports lie at least 8 MiB or a hundredth of the file apart, whichever is more, and
 * from 8 MiB up the last one gives the full size exactly once.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QTemporaryDir>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/lib/host_commands.h"
#include "host_test_support.h"

namespace reelmint {
namespace {

using namespace std::chrono_literals;
using test::call;

constexpr std::uint64_t MiB = 1024 * 1024;
using Report = std::pair<std::uint64_t, std::uint64_t>;  // {read, total}

// A channel that keeps what it receives.
struct Reports {
    // The callback holds the vector through its own shared_ptr, not through this object, so it may
    // outlive or be moved apart from it. `seen` has to stay above `channel`, whose initialiser
    // copies it.
    std::shared_ptr<std::vector<Report>> seen = std::make_shared<std::vector<Report>>();
    HostChannelPtr channel = HostChannel::create([seen = seen](const Json& message) {
        seen->emplace_back(message.at("read").get<std::uint64_t>(),
                           message.at("total").get<std::uint64_t>());
    });
};

// A file of `size` bytes that takes no room on disk and reads as zeros.
void makeSparse(const std::string& path, std::uint64_t size) {
    // resize_file works only on a file that exists, so an empty one is written first.
    test::writeFile(path, "");
    std::filesystem::resize_file(path, size);
}

Json probeArgs(const std::string& path, std::uint64_t headBytes) {
    return {{"path", path}, {"headBytes", headBytes}};
}

HostReply probe(HostCommands& commands, const std::string& path, std::uint64_t headBytes,
                const Reports& reports) {
    return call(commands, "probe_media_file", probeArgs(path, headBytes), reports.channel);
}

// The head as the probe answers it: one integer 0-255 per byte.
Json headOf(std::string_view bytes) {
    Json head = Json::array();
    // Where char is signed, the byte 0xFF would come out as -1 without the cast, not as 255.
    for (const char byte : bytes) head.push_back(static_cast<unsigned char>(byte));
    return head;
}

// {8 MiB, 16 MiB, ... up to `last`} in steps of 8 MiB, each of `total`.
std::vector<Report> everyEightMiB(std::uint64_t last, std::uint64_t total) {
    std::vector<Report> out;
    // `last` itself is included when it is a multiple of 8 MiB: 40 MiB gives 8, 16, 24, 32 and 40.
    // Otherwise the list ends at the multiple below it.
    for (std::uint64_t read = 8 * MiB; read <= last; read += 8 * MiB) out.emplace_back(read, total);
    return out;
}

TEST(ProbeMediaFile, AnswersIdSizeHeadAndSpacedProgress) {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    struct Case {
        const char* name;
        std::string contents;  // written as is unless `sparseSize` is set
        std::uint64_t sparseSize;
        std::uint64_t headBytes;
        std::string id12;  // empty: not checked here
        std::string head;
        std::vector<Report> reports;
    };
    // Twelve steps of 8 MiB reach 96 MiB. The remaining 4 MiB are less than a step, but the end of
    // the file still gets its own report.
    std::vector<Report> hundred = everyEightMiB(96 * MiB, 100 * MiB);
    hundred.emplace_back(100 * MiB, 100 * MiB);
    // The three `abc` rows expect one id for head sizes 65536, 2 and 0, as the id depends on the
    // contents and not on how much head is asked for. A head size beyond the end gives just the
    // bytes there are.
    const Case cases[] = {
        {"empty", "", 0, 65536, "e3b0c44298fc", "", {}},
        {"smaller than the head", "abc", 0, 65536, "ba7816bf8f01", "abc", {}},
        {"larger than the head", "abc", 0, 2, "ba7816bf8f01", "ab", {}},
        {"no head asked for", "abc", 0, 0, "ba7816bf8f01", "", {}},
        {"5 MiB: the first report would be due at 8", "", 5 * MiB, 4, "", std::string(4, '\0'), {}},
        {"100 MiB", "", 100 * MiB, 4, "", std::string(4, '\0'), hundred},
        // Reaching the size exactly: no second report of the whole file.
        {"64 MiB", "", 64 * MiB, 4, "", std::string(4, '\0'), everyEightMiB(64 * MiB, 64 * MiB)},
    };
    HostCommands commands;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = root + "/" + c.name + ".mp4";
        if (c.sparseSize)
            makeSparse(path, c.sparseSize);
        else
            test::writeFile(path, c.contents);
        Reports reports;
        const HostReply reply = probe(commands, path, c.headBytes, reports);
        ASSERT_TRUE(reply.ok()) << reply.error;
        const Json& v = reply.value;
        ASSERT_EQ(v.size(), 3u);
        // Sorted keys would put `head` first, so this also shows that the answer keeps the order
        // it was built in.
        EXPECT_EQ(v.begin().key(), "id12");  // keys in this order
        EXPECT_EQ(std::next(v.begin()).key(), "size");
        if (!c.id12.empty()) {
            EXPECT_EQ(v.at("id12"), c.id12);
        }
        EXPECT_EQ(v.at("size"), c.sparseSize ? c.sparseSize : c.contents.size());
        // The comparison above would accept a signed or floating number of equal value; this fixes
        // the type.
        EXPECT_TRUE(v.at("size").is_number_unsigned());
        EXPECT_EQ(v.at("head"), headOf(c.head));
        EXPECT_EQ(*reports.seen, c.reports);
    }
}

TEST(ProbeMediaFile, AFileOfTwoBillionBytesReportsAboutAHundredTimes) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("long.mov").toStdString();
    constexpr std::uint64_t size = 2'000'000'000;
    makeSparse(path, size);
    HostCommands commands;
    Reports reports;
    const HostReply reply = probe(commands, path, 65536, reports);
    ASSERT_TRUE(reply.ok()) << reply.error;
    EXPECT_EQ(reply.value.at("size"), size);
    EXPECT_EQ(reply.value.at("head").size(), 65536u);

    const std::vector<Report>& seen = *reports.seen;
    // A hundredth of this file is 20,000,000 bytes, more than 8 MiB (8,388,608), so here the
    // hundredth sets the spacing. At most 100 such steps fit, and one more is allowed for the end;
    // the lower limit leaves room for reports that come somewhat after they are due. ASSERT also
    // guards the back() below.
    ASSERT_GE(seen.size(), 95u);
    EXPECT_LE(seen.size(), 101u);
    EXPECT_EQ(seen.back(), Report(size, size));
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].second, size);
        // At least the hundredth of the file apart (and never before the first is due).
        const std::uint64_t before = i == 0 ? 0 : seen[i - 1].first;
        // The last gap may be short, since the end need not fall on a step, but it has to be at
        // least 1: a repeated report of the full size would give 0.
        EXPECT_GE(seen[i].first - before, i + 1 == seen.size() ? 1u : size / 100) << i;
    }
}

TEST(ProbeMediaFile, IdIsTheStartOfTheFilesSha256) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("noise.bin").toStdString();
    std::string bytes(3 * MiB + 123, '\0');  // several reads, the last one short
    // A xorshift generator with a fixed start, so the bytes are the same on every run yet vary
    // enough that a skipped or swapped read changes the hash. The start must not be 0, which would
    // stay 0.
    std::uint32_t x = 2463534242u;
    for (char& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = char(x);
    }
    test::writeFile(path, bytes);

    QProcess sum;
    // Gives a second opinion from outside the program. sha256sum prints the digest first, so the
    // leading 12 characters are the ones to compare; the test needs the tool on the PATH.
    sum.start("sha256sum", {QString::fromStdString(path)});
    ASSERT_TRUE(sum.waitForFinished());
    const std::string expected = sum.readAllStandardOutput().left(12).toStdString();
    ASSERT_EQ(expected.size(), 12u);

    HostCommands commands;
    Reports reports;
    const HostReply reply = probe(commands, path, 100, reports);
    ASSERT_TRUE(reply.ok()) << reply.error;
    EXPECT_EQ(reply.value.at("id12"), expected);
    EXPECT_EQ(reply.value.at("head"), headOf(std::string_view(bytes).substr(0, 100)));
}

TEST(ProbeMediaFile, ConcurrentProbesReportOnTheirOwnChannelsAndAClosedOneOnlyDrops) {
    QTemporaryDir dir;
    const std::string a = dir.filePath("a.mp4").toStdString();
    const std::string b = dir.filePath("b.mp4").toStdString();
    const std::string c = dir.filePath("c.mp4").toStdString();
    makeSparse(a, 96 * MiB);
    makeSparse(b, 40 * MiB);
    makeSparse(c, 48 * MiB);

    HostCommands commands;
    Reports ra, rb, rc;
    // The three probes start without waiting for each other, and each result lands in its own
    // Pending while the main thread spins below.
    auto pa = std::make_shared<test::Pending<HostReply>>();
    auto pb = std::make_shared<test::Pending<HostReply>>();
    auto pc = std::make_shared<test::Pending<HostReply>>();
    auto ta = test::collect(commands.invoke("probe_media_file", probeArgs(a, 8), ra.channel), pa);
    auto tb = test::collect(commands.invoke("probe_media_file", probeArgs(b, 8), rb.channel), pb);
    auto tc = test::collect(commands.invoke("probe_media_file", probeArgs(c, 8), rc.channel), pc);
    // Closed before the event loop is turned here. Left open, the channel would be due six reports
    // for 48 MiB; the test expects none.
    rc.channel->close();  // the editor gave up on this import
    ASSERT_TRUE(test::spinUntil([&] { return pa->result && pb->result && pc->result; }, 60s));

    ASSERT_TRUE(pa->result->ok());
    ASSERT_TRUE(pb->result->ok());
    ASSERT_TRUE(pc->result->ok()) << pc->result->error;
    // Twelve reports for this file and five for the other, each with its own total, so a report on
    // the wrong channel would show.
    EXPECT_EQ(*ra.seen, everyEightMiB(96 * MiB, 96 * MiB));
    EXPECT_EQ(*rb.seen, everyEightMiB(40 * MiB, 40 * MiB));
    EXPECT_TRUE(rc.seen->empty());
    // Closing the channel costs only the reports: the probe still finishes and answers.
    EXPECT_EQ(pc->result->value.at("size"), 48 * MiB);
}

TEST(ProbeMediaFile, RefusesWhatIsNotARegularFileAtOnce) {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    // A plain open of a FIFO for reading blocks until a writer opens it, so a probe that opened it
    // that way before checking its type would hang.
    ASSERT_EQ(::mkfifo((root + "/pipe.mp4").c_str(), 0600), 0);  // no writer will ever come
    ASSERT_TRUE(std::filesystem::create_directory(root + "/folder.mov"));
    struct Case {
        std::string path;
        std::string error;
    };
    // /dev/zero never reaches an end, so hashing it would not finish. Only the missing file
    // carries the system's error text; the others exist but are of the wrong kind.
    const Case cases[] = {
        {root + "/missing.mp4", root + "/missing.mp4: No such file or directory"},
        {root + "/pipe.mp4", root + "/pipe.mp4: not a regular file"},
        {root + "/folder.mov", root + "/folder.mov: not a regular file"},
        {"/dev/zero", "/dev/zero: not a regular file"},
    };
    HostCommands commands;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Reports reports;
        const HostReply reply = probe(commands, c.path, 65536, reports);
        EXPECT_EQ(reply.kind, HostReplyKind::Failed);
        EXPECT_EQ(reply.error, c.error);
        EXPECT_TRUE(reports.seen->empty());
    }
}

}  // namespace
}  // namespace reelmint
