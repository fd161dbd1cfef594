/*
 * Exercises the per-widget store, which keeps temporary values of any type and persisted strings
 * apart. Temporary entries are keyed by id and type together, so the tests mix types under one id
 * to show that they do not disturb each other. Persisted entries travel through a storage object
 * as one text, and a damaged text must leave the store as it was. The last test runs thousands of
 * frames to show that updating entries does not pile up new ones.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "velmora/gui/memory.hpp"
#include "velmora/gui/testing/harness.hpp"

namespace velmora::gui {
namespace {

// The defaulted comparison is what lets the tests compare whole records, also inside an optional.
struct Record {
    int count = 0;
    std::string name;
    bool operator==(const Record&) const = default;
};

const WidgetId kId = WidgetId::from_key("panel").with("state");

TEST(Memory, TypedOperations) {
    Memory m;
    EXPECT_EQ(m.get<int>(kId), std::nullopt);
    EXPECT_EQ(m.get_or_default<int>(kId, 5), 5);

    m.insert(kId, 3);
    m.insert(kId, Record{1, "a"});
    EXPECT_EQ(m.get<int>(kId), 3);
    EXPECT_EQ(m.get<Record>(kId), (Record{1, "a"}));
    EXPECT_EQ(m.temporary_count(), 2u) << "one id holds values of two types side by side";

    // A value stored as another type reads as none.
    EXPECT_EQ(m.get<float>(kId), std::nullopt);
    // The match is on the exact type: long finds nothing even on platforms where it has the same
    // size as int.
    EXPECT_EQ(m.get<long>(kId), std::nullopt);
    EXPECT_EQ(m.get<int>(kId.with(1)), std::nullopt);

    m.insert(kId, 4);
    EXPECT_EQ(m.get<int>(kId), 4) << "insert replaces";

    EXPECT_EQ(m.take<Record>(kId), (Record{1, "a"}));
    EXPECT_EQ(m.take<Record>(kId), std::nullopt) << "take removes";
    EXPECT_TRUE(m.remove<int>(kId));
    EXPECT_FALSE(m.remove<int>(kId));
    EXPECT_EQ(m.temporary_count(), 0u);

    m.insert(kId, 1);
    m.insert(kId, 2.0);
    m.insert(kId.with(1), 3);
    // Two entries go, the int and the double. The id derived with with(1) is a separate key, so
    // its value survives.
    EXPECT_EQ(m.remove_all(kId), 2u);
    EXPECT_EQ(m.get<int>(kId.with(1)), 3);
}

TEST(Memory, WithIsOneReadChangeWrite) {
    Memory m;
    // The last argument seeds a missing entry: it starts at 10, the callback makes it 11, and the
    // callback's result is returned.
    const int seen = m.with<Record>(kId, [](Record& r) { return ++r.count; }, Record{10, "start"});
    EXPECT_EQ(seen, 11);
    m.with<Record>(kId, [](Record& r) { r.name = "changed"; });
    EXPECT_EQ(m.get<Record>(kId), (Record{11, "changed"})) << "the second change keeps the first";
}

TEST(Memory, ConcurrentWithLosesNoChange) {
    Memory m;
    constexpr int kPerThread = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // Each call reads and writes as one step, so four threads of 2000 increments must end
            // at 8000. A separate get and insert could overwrite another thread's increment.
            for (int i = 0; i < kPerThread; ++i) m.with<int>(kId, [](int& v) { ++v; });
        });
    // All threads must be joined before the final read and before m, which they hold by reference,
    // goes away.
    for (auto& th : threads) th.join();
    EXPECT_EQ(m.get<int>(kId), 4 * kPerThread);
}

struct Engraving {
    int pages = 0;
};

TEST(Memory, SharedAndWeakReferences) {
    Memory m;
    auto cache = std::make_shared<const Engraving>(Engraving{3});
    m.insert_weak<Engraving>(kId, cache);
    ASSERT_NE(m.lock_weak<Engraving>(kId), nullptr);
    EXPECT_EQ(m.lock_weak<Engraving>(kId)->pages, 3);
    EXPECT_EQ(m.get_shared<Engraving>(kId), nullptr) << "a weak reference is not a shared entry";

    m.insert_shared<Engraving>(kId.with("owner"), cache);
    // From here the entry under "owner" is the sole lasting owner, so removing it destroys the
    // object.
    cache.reset();
    EXPECT_NE(m.lock_weak<Engraving>(kId), nullptr) << "the memory's shared entry keeps it alive";
    // A shared entry is removed under its full pointer type, as that is the type it is stored
    // under.
    EXPECT_TRUE(m.remove<std::shared_ptr<const Engraving>>(kId.with("owner")));
    EXPECT_EQ(m.lock_weak<Engraving>(kId), nullptr) << "the object is gone";
    // The expired weak entry stays until it is removed; locking it merely yields null.
    EXPECT_TRUE(m.contains<std::weak_ptr<const Engraving>>(kId));
}

TEST(Memory, PersistedRoundTripThroughStorage) {
    Memory m;
    m.insert_persisted(WidgetId::from_key("vantle.language.selection"), "ja");
    // The explicit length of 21 is needed: built from the literal alone, the string would end at
    // the nul, after 10 characters.
    m.insert_persisted(kId, std::string("two\nlines \0 and a nul", 21));
    m.insert_persisted(kId.with(2), "");
    m.insert(kId, 7);  // temporary: never written

    testing::FakeStorage storage;
    m.save(storage);
    // All three persisted entries are written together as a single storage value.
    ASSERT_EQ(storage.values.size(), 1u);

    Memory restored;
    ASSERT_TRUE(restored.load(storage));
    EXPECT_EQ(restored.persisted_count(), 3u);
    EXPECT_EQ(restored.get_persisted(WidgetId::from_key("vantle.language.selection")), "ja");
    EXPECT_EQ(restored.get_persisted(kId), std::string("two\nlines \0 and a nul", 21));
    EXPECT_EQ(restored.get_persisted(kId.with(2)), "");
    EXPECT_EQ(restored.temporary_count(), 0u);
    EXPECT_EQ(restored.persisted_text(), m.persisted_text());
}

TEST(Memory, DamagedStorageChangesNothing) {
    Memory good;
    good.insert_persisted(kId, "value");
    const std::string text = good.persisted_text();

    // Some of these texts are cut or altered from a good one that holds another value under the
    // same id, so a load that applied part of it would replace "kept".
    const std::string damaged[] = {
        "",
        "not memory",
        text.substr(0, text.size() - 1),                  // last newline cut
        text.substr(0, text.size() - 3),                  // value cut short
        std::string(text).replace(text.find(' '), 1, "x"),  // no length
        "velmora-gui-memory 1\n0 1\na\n",                 // the none id
        "velmora-gui-memory 1\nzz 1\na\n",
        "velmora-gui-memory 1\n1 99999999999999999999\na\n",
    };
    for (const std::string& d : damaged) {
        Memory m;
        m.insert_persisted(kId, "kept");
        testing::FakeStorage storage;
        storage.values[std::string(Memory::kStorageKey)] = d;
        EXPECT_FALSE(m.load(storage)) << d;
        EXPECT_EQ(m.get_persisted(kId), "kept");
    }
    Memory m;
    testing::FakeStorage empty;
    // Storage without the key also makes load report false.
    EXPECT_FALSE(m.load(empty));
}

TEST(Memory, EntryCountDoesNotGrowOverFrames) {
    testing::Harness h;
    const WidgetId list = WidgetId::from_key("list");
    const auto ui = [&](Context& ctx) {
        // Each row keeps two entries, a float and a Record under one id, so the 50 rows settle at
        // 100 entries.
        for (std::uint64_t row = 0; row < 50; ++row) {
            const WidgetId id = list.with(row);
            ctx.memory().with<float>(id, [](float& hover) { hover = std::min(hover + 0.1f, 1.0f); });
            ctx.memory().insert(id, Record{static_cast<int>(ctx.frame_number() % 7), "row"});
        }
        // A gesture record that lives for one frame only.
        const WidgetId drag = list.with("drag");
        // The gesture record is inserted in one pass and taken in the next.
        if (ctx.memory().take<Vec2>(drag)) ctx.memory().remove<int>(drag);
        else ctx.memory().insert(drag, Vec2{1, 2});
    };
    h.frames(100, ui);
    const std::size_t after_100 = h.ctx().memory().temporary_count();
    // An even number of further frames leaves the alternating gesture record in the same phase at
    // both counts, so it cannot make them differ.
    h.frames(9900, ui);
    EXPECT_EQ(h.ctx().memory().temporary_count(), after_100);
}

}  // namespace
}  // namespace velmora::gui
