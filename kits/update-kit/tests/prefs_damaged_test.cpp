// A damaged "updates.json" (bad JSON, not UTF-8, too large, a FIFO, a link to /dev/zero, a
// folder, a link loop) starts with the defaults, automatic checking on, and is moved aside
// once as "updates.json.unreadable-<UTC time>" by the start (or, where that could not move
// it, before the first change writes a new file). A file that cannot be read for another
// reason is the system's text and stays.
#include <sys/stat.h>

#include <chrono>
#include <future>

#include "prefs_fixture.hpp"
#include "src/release/prefs_store.hpp"
#include "velmora/base/move_aside.hpp"

namespace velmora::update {
namespace {

constexpr const char* product = "velmora";

struct Damage {
    const char* name;
    std::function<void(const std::filesystem::path& file)> make;
};

void write_bytes(const std::filesystem::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

const Damage damages[] = {
    {"empty", [](const auto& f) { write_bytes(f, ""); }},
    {"truncated", [](const auto& f) { write_bytes(f, R"({"automatic":tr)"); }},
    {"trailing comma", [](const auto& f) { write_bytes(f, R"({"automatic":true,"last_check":5,})"); }},
    {"missing member", [](const auto& f) { write_bytes(f, R"({"automatic":false})"); }},
    {"not UTF-8", [](const auto& f) { write_bytes(f, "{\"automatic\":false,\"last_check\":5,\"pending\":\"1.0\xff\"}"); }},
    {"2 MiB", [](const auto& f) {
         write_bytes(f, R"({"automatic":false,"last_check":5,"pending":null})" + std::string(2 << 20, ' '));
     }},
    {"FIFO", [](const auto& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }},
    {"link to /dev/zero", [](const auto& f) { std::filesystem::create_symlink("/dev/zero", f); }},
    {"folder", [](const auto& f) { std::filesystem::create_directory(f); }},
    {"link loop", [](const auto& f) { std::filesystem::create_symlink(f.filename(), f); }},
};

// What is at a path, without following a last link: its kind and, for a file, its bytes.
std::string what_is(const std::filesystem::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return "nothing";
    if (S_ISLNK(st.st_mode)) return "link to " + std::filesystem::read_symlink(p).string();
    if (S_ISFIFO(st.st_mode)) return "FIFO";
    if (S_ISDIR(st.st_mode)) return "folder";
    std::ifstream in(p, std::ios::binary);
    return "file " + std::string(std::istreambuf_iterator<char>(in), {});
}

// The operation on another thread, so that a reader that blocks fails the test instead of
// hanging it.
template <class Operation>
auto within_2s(Operation op) -> std::optional<decltype(op())> {
    auto done = std::async(std::launch::async, op);
    if (done.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
        ADD_FAILURE() << "the read did not end within 2 s";
        std::_Exit(1);  // the blocked thread cannot be joined
    }
    return done.get();
}

TEST_F(PrefsTest, DamagedFileStartsWithTheDefaultsAndIsMovedAsideOnce) {
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        std::filesystem::remove_all(folder());
        std::filesystem::create_directories(folder());
        d.make(file());
        const std::string before = what_is(file());

        const auto read = within_2s([&] { return prefs::read_file(file()); });
        ASSERT_FALSE(*read);
        EXPECT_TRUE((*read).error().damaged) << (*read).error().text;
        // The start keeps the damaged file under its own name, says where, and writes nothing.
        const auto start = within_2s([] { return prefs::load_at_start(product, "0.1.0"); });
        ASSERT_TRUE(*start) << (*start).error();
        EXPECT_EQ((*start)->prefs, Prefs{});  // automatic checking on, never checked
        const std::vector<std::string> kept = strays();
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_TRUE(kept[0].starts_with("updates.json.unreadable-")) << kept[0];
        EXPECT_EQ(kept[0].size(), std::string("updates.json.unreadable-20261101T120000Z").size()) << kept[0];
        EXPECT_EQ((*start)->set_aside, folder() / kept[0]);
        EXPECT_EQ(what_is(folder() / kept[0]), before);
        EXPECT_EQ(what_is(file()), "nothing");
        // Once only: the next start finds no file and says nothing.
        const auto again = within_2s([] { return prefs::load_at_start(product, "0.1.0"); });
        ASSERT_TRUE(*again) << (*again).error();
        EXPECT_EQ((*again)->set_aside, std::nullopt);

        // The first change writes a new file and moves nothing more.
        const auto changed = within_2s([] { return prefs::set_automatic(product, false); });
        ASSERT_TRUE(*changed) << (*changed).error();
        EXPECT_EQ(**changed, (Prefs{false, 0, std::nullopt}));
        EXPECT_EQ(file_text(), prefs::serialise(Prefs{false, 0, std::nullopt}));
        ASSERT_TRUE(prefs::record_check(product, false));
        EXPECT_EQ(strays(), kept);
    }
}

// Two damaged files in the same second keep both copies (the clock held at one second).
TEST_F(PrefsTest, SecondDamagedFileInTheSameSecondGetsAName) {
    constexpr std::uint64_t second = 1765000000;
    std::filesystem::create_directories(folder());
    const std::string name = base::unreadable_name("updates.json", second);
    write_bytes(folder() / name, "earlier");
    write_bytes(folder() / (name + "-1"), "earlier still");
    write_file("broken");
    ASSERT_TRUE(prefs::modify_locked(
        file(), [](Prefs& p) { p.automatic = true; }, prefs::system_file_calls(),
        [] { return second; }));
    EXPECT_EQ(what_is(folder() / name), "file earlier");
    EXPECT_EQ(what_is(folder() / (name + "-1")), "file earlier still");
    EXPECT_EQ(what_is(folder() / (name + "-2")), "file broken");
}

// A file the user may not read is no damage: every operation fails with the system's text
// and the file stays.
TEST_F(PrefsTest, FileThatCannotBeReadFailsWithTheSystemTextAndStays) {
    const std::string text = prefs::serialise(Prefs{false, 5, std::nullopt});
    write_file(text);
    ::chmod(temp.path().c_str(), 0755);
    for (const auto& p : {temp.path() / "config", temp.path() / "config/corvel-software", folder()}) {
        ::chmod(p.c_str(), 0777);
    }
    ::chmod(file().c_str(), 0000);
    const std::string denied = std::error_code(EACCES, std::generic_category()).message();
    EXPECT_TRUE(as_unprivileged([&] {
        const auto read = prefs::read_file(file());
        const auto start = prefs::load_at_start(product, "0.1.0");
        const auto changed = prefs::set_automatic(product, true);
        return !read && read.error() == prefs::PrefsReadError{denied, false} && !start && start.error() == denied &&
               !changed && changed.error() == denied;
    }));
    ::chmod(file().c_str(), 0600);
    EXPECT_EQ(file_text(), text);
    EXPECT_TRUE(strays().empty());
}

// A link to a regular file is read through and written through: the link stays a link.
TEST_F(PrefsTest, LinkToARegularFileIsWrittenThrough) {
    std::filesystem::create_directories(folder());
    const std::filesystem::path real = temp.path() / "elsewhere/updates.json";
    std::filesystem::create_directories(real.parent_path());
    write_bytes(real, prefs::serialise(Prefs{true, 5, std::nullopt}));
    std::filesystem::create_symlink(real, file());
    EXPECT_EQ(prefs::read(file()), (Prefs{true, 5, std::nullopt}));
    ASSERT_TRUE(prefs::set_automatic(product, false));
    EXPECT_TRUE(std::filesystem::is_symlink(file()));
    EXPECT_EQ(what_is(real), "file " + prefs::serialise(Prefs{false, 5, std::nullopt}));
    EXPECT_TRUE(strays().empty());
}

}  // namespace
}  // namespace velmora::update
