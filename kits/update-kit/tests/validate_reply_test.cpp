/*
 * Checks, without any network, how the text of a feed reply becomes an offer, an up-to-date answer
 * or a refusal. Small builders make consistent replies as JSON values; a case usually alters one
 * detail, dumps the value to text and passes it to the validator with the version, platform and
 * product that the client claims to be. A single altered detail ties a refusal to one rule. The
 * last two tests cover the fields of an accepted offer and the encoding of form values.
 */
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "settings_for_tests.hpp"
#include "velmora/update/release_feed.hpp"

namespace velmora::update {
namespace {

using Json = nlohmann::ordered_json;

// 64 lower-case hex characters, the form the validator accepts. It appears both in the record and
// in the repair address, which have to agree.
const std::string digest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// A download address has to be on exactly this origin: plain http is refused, and so is a longer
// host name that merely starts with the same text.
const std::string origin = "https://downloads.example.test";

const ReleaseSettings& settings() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The API origin differs from the download origin, so an address check against the
    // wrong one would reject the plain offer.
    static const ReleaseSettings s = ReleaseSettingsForTests::make("https://api.example.test", origin);
    return s;
}

// A consistent offer of 1.4.0 to a running 0.1.0 on the Linux row.
Json offer() {
    // Each inner list starts with a string and has two elements, so the library reads the braces
    // as an object. The ordered type keeps members in this order when dumped, and the size comes
    // ahead of the digest, so a text search for 1000 finds the size.
    return Json{{"product", "velmora"},
                {"currentVersion", "0.1.0"},
                {"latestVersion", "1.4.0"},
                {"channel", "stable"},
                {"updateAvailable", true},
                {"download",
                 {{"version", "1.4.0"},
                  {"fileName", "velmora-1.4.0-linux-x64.AppImage"},
                  {"size", 1000},
                  {"sha256", digest},
                  {"url", origin + "/downloads/velmora/velmora-1.4.0-linux-x64.AppImage"},
                  {"platform", "linux-x64"},
                  {"arch", "x86_64"},
                  {"kind", "appimage"}}}};
}

// The same offer on the Windows row.
Json windows_offer() {
    // Changes just the four members that differ between the rows; size, digest and arch stay the
    // same.
    Json j = offer();
    j["download"]["fileName"] = "velmora-1.4.0-windows-x64-setup.exe";
    j["download"]["url"] = origin + "/downloads/velmora/velmora-1.4.0-windows-x64-setup.exe";
    j["download"]["platform"] = "windows-x64";
    j["download"]["kind"] = "nsis";
    return j;
}

// No newer release: latest equals current.
Json current() {
    // Keeps the echoed 0.1.0 from the offer, so lowering the latest version to it leaves nothing
    // newer to announce.
    Json j = offer();
    j["latestVersion"] = "0.1.0";
    j["updateAvailable"] = false;
    // With no newer release the member may be null or left out, but a record here makes the reply
    // inconsistent.
    j["download"] = nullptr;
    return j;
}

std::string repair_url(const std::string& suffix) {
    // This second address form carries the digest in its path. It is accepted on the Linux row
    // when that digest equals the record's, and refused on the Windows row.
    return origin + "/repairs/velmora/1.4.0/" + digest + "/velmora-1.4.0-" + suffix;
}

// The result has two layers: UpToDate is a success holding no record, Available a success holding
// one, and Inconsistent the error with the fixed text.
enum class Verdict { UpToDate, Available, Inconsistent };

struct Case {
    const char* name;
    std::string body;
    Verdict verdict;
    // Passed beside the body, which echoes it as currentVersion, so a case for another running
    // version sets both. When they differ, as with 0.1 echoed for 0.1.0, the reply is refused.
    std::string current_version = "0.1.0";
    // Selects the row that the record must fit: the unchanged Linux offer is refused when this
    // says Windows.
    ReleasePlatform platform = ReleasePlatform::LinuxX64;
    // Has to equal the reply's product and be well formed itself: "Velmora" in both places is
    // still refused.
    std::string product = "velmora";
};

// Takes the value by copy and returns the altered one, so a change made for one case cannot reach
// another.
template <class Change>
Json with(Json j, const Change& change) {
    change(j);
    return j;
}

std::string padded_to(std::string body, std::size_t size) {
    // Spaces after the value are allowed JSON whitespace, so padding changes the length and not
    // the meaning. The body must not be longer than the size, or resize would cut it.
    body.resize(size, ' ');
    return body;
}

// Versions compare by number: 1.9.0 is below 1.10.0 because 9 is below 10, although as text it
// would sort after it. A running 1.4.0-rc.1 ranks below 1.4.0 and is offered it, while 1.4.0+7
// counts as equal and is up to date. The latest version itself may carry neither suffix. Sizes are
// accepted from 1 to 4294967296, both ends included.
TEST(ValidateReply, EveryRuleOfTheAnswer) {
    const std::string dl = offer()["download"].dump();
    // Most cases edit the JSON value. A few edit the dumped text, because a repeated member name,
    // -0, 1e3 or 18446744073709551616 would not survive as written in a value that is dumped
    // again. Members may also come as an array in the fixed order, where the count must be exact:
    // an outer array of six is accepted, five or seven are not. Unknown members are ignored in an
    // object.
    const Case cases[] = {
        {"offer", offer().dump(), Verdict::Available},
        {"offer as arrays",
         Json::array({"velmora", "0.1.0", "1.4.0", "stable", true, Json::array({"1.4.0", "velmora-1.4.0-linux-x64.AppImage", 1000, digest,
                                                                                origin + "/downloads/velmora/velmora-1.4.0-linux-x64.AppImage",
                                                                                "linux-x64", "x86_64", "appimage"})})
             .dump(),
         Verdict::Available},
        {"reply array of five", Json::array({"velmora", "0.1.0", "0.1.0", "stable", false}).dump(), Verdict::Inconsistent},
        {"reply array of seven", Json::array({"velmora", "0.1.0", "0.1.0", "stable", false, nullptr, 1}).dump(),
         Verdict::Inconsistent},
        {"download array of seven", with(offer(), [](Json& j) { j["download"] = Json::array({"1.4.0", "a", 1, digest, "u", "p", "x"}); }).dump(),
         Verdict::Inconsistent},
        {"body of exactly 131072 bytes", padded_to(offer().dump(), 131072), Verdict::Available},
        {"trailing whitespace", offer().dump() + " \n\t\r ", Verdict::Available},
        {"trailing other character", offer().dump() + " x", Verdict::Inconsistent},
        {"second top-level value", offer().dump() + "{}", Verdict::Inconsistent},
        {"empty body", "", Verdict::Inconsistent},
        {"html body", "<html>moved</html>", Verdict::Inconsistent},
        {"top-level string", "\"velmora\"", Verdict::Inconsistent},
        {"latest equals current, download null", current().dump(), Verdict::UpToDate},
        {"latest equals current, download absent", with(current(), [](Json& j) { j.erase("download"); }).dump(), Verdict::UpToDate},
        {"latest equals current, download present", with(current(), [&](Json& j) { j["download"] = offer()["download"]; }).dump(),
         Verdict::Inconsistent},
        {"latest equals current, updateAvailable true", with(current(), [](Json& j) { j["updateAvailable"] = true; }).dump(),
         Verdict::Inconsistent},
        {"latest below current", with(current(), [](Json& j) { j["latestVersion"] = "0.0.9"; }).dump(), Verdict::UpToDate},
        {"numeric, not text, order", with(current(), [](Json& j) { j["currentVersion"] = "1.10.0"; j["latestVersion"] = "1.9.0"; }).dump(),
         Verdict::UpToDate, "1.10.0"},
        {"running pre-release of the same version is offered the release",
         with(offer(), [](Json& j) { j["currentVersion"] = "1.4.0-rc.1"; }).dump(), Verdict::Available, "1.4.0-rc.1"},
        {"running build of the same version is up to date",
         with(current(), [](Json& j) { j["currentVersion"] = "1.4.0+7"; j["latestVersion"] = "1.4.0"; }).dump(),
         Verdict::UpToDate, "1.4.0+7"},
        {"latest with pre-release", with(offer(), [](Json& j) { j["latestVersion"] = "1.2.0-beta.1"; j["download"]["version"] = "1.2.0-beta.1"; }).dump(),
         Verdict::Inconsistent},
        {"latest with build metadata", with(offer(), [](Json& j) { j["latestVersion"] = "1.2.0+7"; j["download"]["version"] = "1.2.0+7"; }).dump(),
         Verdict::Inconsistent},
        {"latest with leading v", with(offer(), [](Json& j) { j["latestVersion"] = "v1.4.0"; j["download"]["version"] = "v1.4.0"; }).dump(),
         Verdict::Inconsistent},
        {"current version input not a version", current().dump(), Verdict::Inconsistent, "0.1"},
        {"echoed 0.1 for 0.1.0", with(current(), [](Json& j) { j["currentVersion"] = "0.1"; }).dump(), Verdict::Inconsistent},
        {"product id with capital", with(current(), [](Json& j) { j["product"] = "Velmora"; }).dump(), Verdict::Inconsistent, "0.1.0",
         ReleasePlatform::LinuxX64, "Velmora"},
        {"empty product id", with(current(), [](Json& j) { j["product"] = ""; }).dump(), Verdict::Inconsistent, "0.1.0",
         ReleasePlatform::LinuxX64, ""},
        {"other product", with(current(), [](Json& j) { j["product"] = "velmora-pro"; }).dump(), Verdict::Inconsistent},
        {"channel Stable", with(current(), [](Json& j) { j["channel"] = "Stable"; }).dump(), Verdict::Inconsistent},
        {"channel beta", with(current(), [](Json& j) { j["channel"] = "beta"; }).dump(), Verdict::Inconsistent},
        {"extra member in reply", with(offer(), [](Json& j) { j["notes"] = {{"deep", {1, 2, {{"x", nullptr}}}}}; }).dump(), Verdict::Available},
        {"extra member in download", with(offer(), [](Json& j) { j["download"]["mirror"] = Json::array({1, "two"}); }).dump(),
         Verdict::Available},
        {"repeated member in reply", R"({"product":"velmora","product":"velmora","currentVersion":"0.1.0","latestVersion":"0.1.0","channel":"stable","updateAvailable":false})",
         Verdict::Inconsistent},
        {"repeated member in download", offer().dump().replace(offer().dump().find("\"fileName\""), 0, "\"kind\":\"appimage\","),
         Verdict::Inconsistent},
        {"member name in other case", with(current(), [](Json& j) { j.erase("channel"); j["Channel"] = "stable"; }).dump(), Verdict::Inconsistent},
        {"missing required member", with(current(), [](Json& j) { j.erase("updateAvailable"); }).dump(), Verdict::Inconsistent},
        {"missing download member", with(offer(), [](Json& j) { j["download"].erase("kind"); }).dump(), Verdict::Inconsistent},
        {"number for a string", with(current(), [](Json& j) { j["channel"] = 1; }).dump(), Verdict::Inconsistent},
        {"string for updateAvailable", with(current(), [](Json& j) { j["updateAvailable"] = "false"; }).dump(), Verdict::Inconsistent},
        {"download a string", with(offer(), [](Json& j) { j["download"] = "none"; }).dump(), Verdict::Inconsistent},
        {"offer without download", with(offer(), [](Json& j) { j.erase("download"); }).dump(), Verdict::Inconsistent},
        {"offer with updateAvailable false", with(offer(), [](Json& j) { j["updateAvailable"] = false; }).dump(), Verdict::Inconsistent},
        {"download version differs", with(offer(), [](Json& j) { j["download"]["version"] = "1.4.1"; }).dump(), Verdict::Inconsistent},
        {"file name differs", with(offer(), [](Json& j) { j["download"]["fileName"] = "velmora-1.4.0-linux-x64.appimage"; }).dump(),
         Verdict::Inconsistent},
        {"platform differs", with(offer(), [](Json& j) { j["download"]["platform"] = "windows-x64"; }).dump(), Verdict::Inconsistent},
        {"arch differs", with(offer(), [](Json& j) { j["download"]["arch"] = "universal"; }).dump(), Verdict::Inconsistent},
        {"kind differs", with(offer(), [](Json& j) { j["download"]["kind"] = "deb"; }).dump(), Verdict::Inconsistent},
        {"sha256 upper case", with(offer(), [](Json& j) { j["download"]["sha256"] = "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef"; }).dump(),
         Verdict::Inconsistent},
        {"sha256 of 63 characters", with(offer(), [](Json& j) { j["download"]["sha256"] = digest.substr(1); }).dump(), Verdict::Inconsistent},
        {"sha256 of 65 characters", with(offer(), [](Json& j) { j["download"]["sha256"] = digest + "0"; }).dump(), Verdict::Inconsistent},
        {"size 0", with(offer(), [](Json& j) { j["download"]["size"] = 0; }).dump(), Verdict::Inconsistent},
        {"size 1", with(offer(), [](Json& j) { j["download"]["size"] = 1; }).dump(), Verdict::Available},
        {"size 2^32", with(offer(), [](Json& j) { j["download"]["size"] = 4294967296ull; }).dump(), Verdict::Available},
        {"size 2^32 + 1", with(offer(), [](Json& j) { j["download"]["size"] = 4294967297ull; }).dump(), Verdict::Inconsistent},
        {"size negative", std::string(offer().dump()).replace(offer().dump().find("1000"), 4, "-1"), Verdict::Inconsistent},
        {"size negative zero", std::string(offer().dump()).replace(offer().dump().find("1000"), 4, "-0"), Verdict::Inconsistent},
        {"size fractional", std::string(offer().dump()).replace(offer().dump().find("1000"), 4, "1000.0"), Verdict::Inconsistent},
        {"size exponent", std::string(offer().dump()).replace(offer().dump().find("1000"), 4, "1e3"), Verdict::Inconsistent},
        {"size a string", with(offer(), [](Json& j) { j["download"]["size"] = "1000"; }).dump(), Verdict::Inconsistent},
        {"size beyond 64 bits", std::string(offer().dump()).replace(offer().dump().find("1000"), 4, "18446744073709551616"),
         Verdict::Inconsistent},
        {"url with query", with(offer(), [](Json& j) { j["download"]["url"] = j["download"]["url"].get<std::string>() + "?x=1"; }).dump(),
         Verdict::Inconsistent},
        {"url with fragment", with(offer(), [](Json& j) { j["download"]["url"] = j["download"]["url"].get<std::string>() + "#a"; }).dump(),
         Verdict::Inconsistent},
        {"url on another host",
         with(offer(), [](Json& j) { j["download"]["url"] = "https://downloads.example.test.evil/downloads/velmora/velmora-1.4.0-linux-x64.AppImage"; }).dump(),
         Verdict::Inconsistent},
        {"url over http", with(offer(), [](Json& j) { j["download"]["url"] = "http://downloads.example.test/downloads/velmora/velmora-1.4.0-linux-x64.AppImage"; }).dump(),
         Verdict::Inconsistent},
        {"form B on the Linux row", with(offer(), [](Json& j) { j["download"]["url"] = repair_url("linux-x64.AppImage"); }).dump(), Verdict::Available},
        {"form B with another digest on the Linux row",
         with(offer(), [](Json& j) { j["download"]["url"] = origin + "/repairs/velmora/1.4.0/" + std::string(64, 'f') + "/velmora-1.4.0-linux-x64.AppImage"; }).dump(),
         Verdict::Inconsistent},
        {"form A on the Windows row", windows_offer().dump(), Verdict::Available, "0.1.0", ReleasePlatform::WindowsX64},
        {"form B on the Windows row", with(windows_offer(), [](Json& j) { j["download"]["url"] = repair_url("windows-x64-setup.exe"); }).dump(),
         Verdict::Inconsistent, "0.1.0", ReleasePlatform::WindowsX64},
        {"Linux record on the Windows row", offer().dump(), Verdict::Inconsistent, "0.1.0", ReleasePlatform::WindowsX64},
    };
    for (const Case& c : cases) {
        const FeedOutcome got = feed::validate_reply(c.product, c.current_version, c.platform, c.body, settings());
        // No default branch, so a compiler with switch warnings on can point out a verdict added
        // without a check.
        switch (c.verdict) {
            case Verdict::UpToDate:
                // Has to be an ASSERT, because the next line reads the value, which a refused
                // reply does not have. It ends the whole test, so later cases do not run; the
                // EXPECT checks let the loop go on.
                ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error();
                EXPECT_FALSE(got->has_value()) << c.name;
                break;
            case Verdict::Available:
                ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error();
                EXPECT_TRUE(got->has_value()) << c.name;
                break;
            case Verdict::Inconsistent:
                // Compares the complete result, so a refusal with a different text fails as well
                // as an acceptance.
                EXPECT_EQ(got, FeedOutcome(std::unexpect, feed_inconsistent_text)) << c.name;
                break;
        }
    }
}

TEST(ValidateReply, OfferIsTheRecordAsRead) {
    const FeedOutcome got = feed::validate_reply("velmora", "0.1.0", ReleasePlatform::LinuxX64, offer().dump(), settings());
    // Tests both layers, first that the reply was accepted and then that it holds a record, before
    // the double dereference below.
    ASSERT_TRUE(got && *got);
    // Filled by position, so the values have to follow the order in which Download declares its
    // fields.
    const Download want{"1.4.0", "velmora-1.4.0-linux-x64.AppImage", 1000, digest,
                        origin + "/downloads/velmora/velmora-1.4.0-linux-x64.AppImage", "linux-x64", "x86_64", "appimage"};
    EXPECT_EQ(**got, want);
}

TEST(FormUrlencode, KeepsOnlyTheFormSafeCharacters) {
    EXPECT_EQ(form_urlencode("aZ09*-._"), "aZ09*-._");
    // A space becomes a plus, so a real plus has to become %2B to stay distinct. Encoding goes
    // byte by byte: the accented letter is two bytes in UTF-8 and gives %C3%A9.
    EXPECT_EQ(form_urlencode("1.0.0-rc 1+b/~é"), "1.0.0-rc+1%2Bb%2F%7E%C3%A9");
    // The length is given because a string built from the literal alone would end at the leading
    // zero byte and be empty.
    EXPECT_EQ(form_urlencode(std::string("\0&=", 3)), "%00%26%3D");
}

}  // namespace
}  // namespace velmora::update
