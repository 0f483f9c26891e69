/*
 * Checks the banner value type, the rules that decide whether it shows and where its button may
 * lead, and the filling in of link templates. A banner is made from a server object, from its
 * cache form or directly by the constructor, and the first two give nullopt when the input cannot
 * be used. The server reader is lenient about optional fields, the cache reader is strict about
 * the same ones. Visibility and link checks get the time, switch, dismissed ids and hosts as
 * arguments, so no clock or store is needed here. Most tests run a table of cases and name the
 * failing row with SCOPED_TRACE.
 */
#include "messaging/banners/user_banner.h"
#include "messaging/banners/user_banner_policy.h"
#include "messaging/banners/user_banner_store.h"

#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <functional>

namespace {

// A valid wire object; each case changes one thing.
QVariantMap bannerWire() {
  // Holds just the required fields, so the plain case also shows what the optional ones become
  // when absent.
  return QJsonDocument::fromJson(R"({"id":"spring-1","message":"Save 20 % this week.",)"
                                 R"("ends_at":"2027-03-01T12:00:00.000Z"})")
      .object()
      .toVariantMap();
}

// `json` is JSON text, so a string needs its own quotes: "42" stands for the number, R"("42")"
// would be text. The map is taken by value, which lets calls be nested to change two fields.
QVariantMap bannerWireWith(QVariantMap wire, const QString& key, const char* json) {
  // Values as the JSON reader hands them over: a bare value wrapped in an array.
  const QVariant value = QJsonDocument::fromJson(QByteArray("[") + json + "]").array().first().toVariant();
  // Replaces the value if the key is already there. A JSON null leaves the key present, unlike
  // bannerWireWithout, which takes it away.
  wire.insert(key, value);
  return wire;
}

QVariantMap bannerWireWithout(QVariantMap wire, const QString& key) {
  wire.remove(key);
  return wire;
}

// Fixed to UTC so that expected instants do not depend on the time zone of the machine running the
// tests.
QDateTime bannerUtc(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

// Fills every field, and ends a quarter of a second past noon so that a cache form that kept whole
// seconds would fail the round trip.
UserBanner cachedFullBanner() {
  return UserBanner("b-1", "spring", UserBannerTone::promo, QString("Spring offer"), "Save 20 %", QString("Get it"),
                    QString("https://www.example.com/offer?u={user_id}"), true, bannerUtc(2027, 3, 1, 12, 0, 0, 250));
}

}  // namespace

// What each wire object becomes: the required fields, the text rule, the
// tone, the pairing of the call to action and the strict boolean.
TEST(UserBannerTest, WireObjectsBecomeBannersByTheirRules) {
  // The check receives the optional itself, so a row can also demand that no banner came out.
  struct Case {
    const char* name;
    QVariantMap wire;
    std::function<void(const std::optional<UserBanner>&)> check;
  };
  // Shared by the rows whose object must be refused as a whole: a required field is missing,
  // blank, of the wrong type or unreadable.
  auto none = [](const std::optional<UserBanner>& b) { EXPECT_FALSE(b.has_value()); };
  const std::vector<Case> cases = {
      {"plain", bannerWire(),
       [](const std::optional<UserBanner>& b) {
         // A failed ASSERT leaves just this lambda, before the empty optional is read; the loop
         // then goes on with the next row.
         ASSERT_TRUE(b);
         EXPECT_EQ(b->id(), "spring-1");
         // A missing campaign becomes an empty string, whereas a missing title or label stays
         // nullopt.
         EXPECT_EQ(b->campaign(), "");
         EXPECT_EQ(b->tone(), UserBannerTone::info);
         EXPECT_EQ(b->title(), std::nullopt);
         EXPECT_EQ(b->ctaLabel(), std::nullopt);
         EXPECT_FALSE(b->dismissible());
         EXPECT_EQ(b->endsAt(), bannerUtc(2027, 3, 1, 12, 0));
       }},
      {"blank id", bannerWireWith(bannerWire(), "id", R"("   ")"), none},
      {"numeric id", bannerWireWith(bannerWire(), "id", "42"), none},
      {"padded id", bannerWireWith(bannerWire(), "id", R"(" \n spring-2\t ")"),
       [](const std::optional<UserBanner>& b) {
         ASSERT_TRUE(b);
         // Whitespace around the id is cut, including the newline and tab that the JSON escapes
         // stand for. An id that is blank after that refuses the banner, as the row with three
         // spaces shows.
         EXPECT_EQ(b->id(), "spring-2");
       }},
      {"no message", bannerWireWithout(bannerWire(), "message"), none},
      {"no end", bannerWireWithout(bannerWire(), "ends_at"), none},
      {"null end", bannerWireWith(bannerWire(), "ends_at", "null"), none},
      {"numeric end", bannerWireWith(bannerWire(), "ends_at", "1893456000"), none},
      {"unreadable end", bannerWireWith(bannerWire(), "ends_at", R"("next week")"), none},
      {"end ten years ago", bannerWireWith(bannerWire(), "ends_at", R"("2016-03-01T12:00:00.000Z")"),
       [](const std::optional<UserBanner>& b) {
         ASSERT_TRUE(b);
         // An end in the past is still a readable banner. Whether it has ended is decided by
         // UserBannerPolicy::visibility, not by the reader.
         EXPECT_EQ(b->endsAt(), bannerUtc(2016, 3, 1, 12, 0));
       }},
      {"capital tone", bannerWireWith(bannerWire(), "tone", R"("Warning")"),
       [](const std::optional<UserBanner>& b) { EXPECT_EQ(b->tone(), UserBannerTone::info); }},
      {"padded tone", bannerWireWith(bannerWire(), "tone", R"(" warning ")"),
       [](const std::optional<UserBanner>& b) { EXPECT_EQ(b->tone(), UserBannerTone::warning); }},
      {"promo tone", bannerWireWith(bannerWire(), "tone", R"("promo")"),
       [](const std::optional<UserBanner>& b) { EXPECT_EQ(b->tone(), UserBannerTone::promo); }},
      {"blank campaign", bannerWireWith(bannerWire(), "campaign", R"("  ")"),
       [](const std::optional<UserBanner>& b) { EXPECT_EQ(b->campaign(), ""); }},
      {"campaign and title", bannerWireWith(bannerWireWith(bannerWire(), "campaign", R"(" spring ")"), "title", R"("Hello")"),
       [](const std::optional<UserBanner>& b) {
         EXPECT_EQ(b->campaign(), "spring");
         EXPECT_EQ(b->title(), QString("Hello"));
       }},
      {"label without link", bannerWireWith(bannerWire(), "cta_label", R"("Open")"),
       [](const std::optional<UserBanner>& b) {
         // A label without a link, or a link without a label, loses its half but not the banner. A
         // blank label counts as missing, so the link beside it goes too.
         EXPECT_EQ(b->ctaLabel(), std::nullopt);
         EXPECT_EQ(b->ctaURLTemplate(), std::nullopt);
       }},
      {"link without label", bannerWireWith(bannerWire(), "cta_url", R"("https://www.example.com")"),
       [](const std::optional<UserBanner>& b) { EXPECT_EQ(b->ctaURLTemplate(), std::nullopt); }},
      {"blank label with link",
       bannerWireWith(bannerWireWith(bannerWire(), "cta_label", R"("  ")"), "cta_url", R"("https://www.example.com")"),
       [](const std::optional<UserBanner>& b) { EXPECT_EQ(b->ctaURLTemplate(), std::nullopt); }},
      {"label and link",
       bannerWireWith(bannerWireWith(bannerWire(), "cta_label", R"("Open")"), "cta_url", R"(" https://www.example.com ")"),
       [](const std::optional<UserBanner>& b) {
         EXPECT_EQ(b->ctaLabel(), QString("Open"));
         EXPECT_EQ(b->ctaURLTemplate(), QString("https://www.example.com"));
       }},
      {"dismissible as text", bannerWireWith(bannerWire(), "dismissible", R"("true")"),
       [](const std::optional<UserBanner>& b) { EXPECT_FALSE(b->dismissible()); }},
      {"dismissible as number", bannerWireWith(bannerWire(), "dismissible", "1"),
       [](const std::optional<UserBanner>& b) { EXPECT_FALSE(b->dismissible()); }},
      {"dismissible", bannerWireWith(bannerWire(), "dismissible", "true"),
       [](const std::optional<UserBanner>& b) { EXPECT_TRUE(b->dismissible()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(UserBanner::fromWire(c.wire));
  }
}

// The end instant: fractional seconds with Z must read; the variants this
// reader also takes, and what it refuses.
TEST(UserBannerTest, EndInstantsReadInTheAcceptedForms) {
  // An offset is subtracted to reach UTC: 14:30 at +02:30 and 07:00 at -05:00 are both 12:00. A
  // fraction is read as a decimal part of a second, so .5 is 500 ms, and digits after the third
  // are dropped, so .123456789 is 123 ms. Dates and hours that do not exist, such as 30 February
  // or 24:00, are refused rather than rolled over.
  const struct {
    const char* text;
    std::optional<QDateTime> instant;
  } cases[] = {
      {"2027-03-01T12:00:00.123Z", bannerUtc(2027, 3, 1, 12, 0, 0, 123)},
      {"2027-03-01T12:00:00.5Z", bannerUtc(2027, 3, 1, 12, 0, 0, 500)},
      {"2027-03-01T12:00:00.123456789Z", bannerUtc(2027, 3, 1, 12, 0, 0, 123)},
      {"2027-03-01T12:00:00Z", bannerUtc(2027, 3, 1, 12, 0)},
      {"2027-03-01T14:30:00.000+0230", bannerUtc(2027, 3, 1, 12, 0)},
      {"2027-03-01T14:30:00+02:30", bannerUtc(2027, 3, 1, 12, 0)},
      {"2027-03-01T07:00:00.000-0500", bannerUtc(2027, 3, 1, 12, 0)},
      {" 2027-03-01T12:00:00.000Z", std::nullopt},  // not trimmed
      {"2027-03-01T12:00:00.000Z\n", std::nullopt},
      {"2027-03-01T12:00:00.000", std::nullopt},  // no zone
      {"2027-03-01 12:00:00.000Z", std::nullopt},
      {"2027-03-01t12:00:00.000z", std::nullopt},
      {"2027-02-30T12:00:00.000Z", std::nullopt},
      {"2027-03-01T24:00:00.000Z", std::nullopt},
      {"2027-03-01T12:00:00.000+2400", std::nullopt},
      {"20270301T120000Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // QDateTime compares the instant, so a result that kept its offset would still equal the UTC
    // value. A refused text must give nullopt, not an invalid QDateTime.
    EXPECT_EQ(UserBanner::parseInstant(QString::fromUtf8(c.text)), c.instant);
  }
}

// The cache form keeps every field and writes optional keys only when present.
TEST(UserBannerTest, CacheFormRoundTripsAndOmitsAbsentFields) {
  const UserBanner full = cachedFullBanner();
  const QJsonObject json = full.toCacheJson();
  // 2001-01-01 to 2027-03-01 is 9555 days, or 825552000 seconds; noon adds 43200 and the 250 ms
  // add 0.25.
  EXPECT_DOUBLE_EQ(json.value("endsAt").toDouble(), 825595200.25);  // seconds since 2001-01-01 UTC
  EXPECT_EQ(json.value("tone").toString(), "promo");
  // Through the bytes, as the store keeps it.
  const QJsonObject reread = QJsonDocument::fromJson(QJsonDocument(json).toJson(QJsonDocument::Compact)).object();
  // An optional without a value never equals a banner, so this also fails when the reader refuses
  // the record.
  EXPECT_EQ(UserBanner::fromCacheJson(reread), full);

  const UserBanner bare("b-2", "", UserBannerTone::warning, std::nullopt, "Plain", std::nullopt, std::nullopt, false,
                        bannerUtc(2027, 1, 1, 0, 0));
  const QJsonObject bareJson = bare.toCacheJson();
  // An absent optional field has no key at all, not a null. The campaign below is different: it is
  // written even when empty, because the reader refuses a record without it.
  EXPECT_FALSE(bareJson.contains("title"));
  EXPECT_FALSE(bareJson.contains("ctaLabel"));
  EXPECT_FALSE(bareJson.contains("ctaURLTemplate"));
  EXPECT_EQ(bareJson.value("campaign").toString(), "");
  EXPECT_EQ(UserBanner::fromCacheJson(bareJson), bare);

  // Equality covers the optional fields.
  EXPECT_NE(bare, UserBanner("b-2", "", UserBannerTone::warning, QString("T"), "Plain", std::nullopt, std::nullopt,
                             false, bannerUtc(2027, 1, 1, 0, 0)));
}

// The cache reader does not fall back as the server reader does. An unknown tone becomes info when
// it comes from the server, but here it refuses the record, and so does a missing campaign or
// dismissible flag.
TEST(UserBannerTest, CacheFormsMissingAFieldOrWithAnUnknownToneFailWhole) {
  const QJsonObject good = cachedFullBanner().toCacheJson();
  // Works on a copy of the good record, so each row differs from it in one key.
  // QJsonValue::Undefined is the sign to remove the key.
  auto changed = [&](const char* key, const QJsonValue& value) {
    QJsonObject json = good;
    if (value.isUndefined()) json.remove(key);
    else json.insert(key, value);
    return json;
  };
  const struct {
    const char* name;
    QJsonObject json;
  } cases[] = {
      {"unknown tone", changed("tone", "Promo")},
      {"no tone", changed("tone", QJsonValue::Undefined)},
      {"no campaign", changed("campaign", QJsonValue::Undefined)},
      {"no dismissible", changed("dismissible", QJsonValue::Undefined)},
      {"no end", changed("endsAt", QJsonValue::Undefined)},
      {"end as text", changed("endsAt", "2027-03-01")},
      {"title as number", changed("title", 3)},
      {"empty id", changed("id", "")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UserBanner::fromCacheJson(c.json), std::nullopt);
  }
}

// The member-wise constructor keeps a call to action only when complete.
TEST(UserBannerTest, ConstructorDropsAOneSidedCallToAction) {
  // Each banner gets one half of the pair, and both must end up with neither.
  const UserBanner labelOnly("b", "", UserBannerTone::info, std::nullopt, "m", QString("Open"), std::nullopt, false,
                             bannerUtc(2027, 1, 1, 0, 0));
  const UserBanner linkOnly("b", "", UserBannerTone::info, std::nullopt, "m", std::nullopt,
                            QString("https://www.example.com"), false, bannerUtc(2027, 1, 1, 0, 0));
  EXPECT_EQ(labelOnly.ctaLabel(), std::nullopt);
  EXPECT_EQ(linkOnly.ctaURLTemplate(), std::nullopt);
  // With the halves dropped the two are the same banner; a leftover label or link would make them
  // differ.
  EXPECT_EQ(labelOnly, linkOnly);
}

// The order is none, disabled, expired, dismissed, visible. Several rows meet two conditions at
// once to fix which one wins: a banner that has ended and was also dismissed is expired.
TEST(UserBannerPolicyTest, VisibilityTakesTheFirstMatchingRule) {
  // The end is exclusive. At exactly this instant the banner is expired, and one millisecond
  // earlier it can still be visible.
  const QDateTime end = bannerUtc(2027, 3, 1, 12, 0);
  // Varies just the dismissible flag, because a dismissed id hides a banner only when that flag is
  // set.
  auto banner = [&](bool dismissible) {
    return UserBanner("b-1", "", UserBannerTone::info, std::nullopt, "m", std::nullopt, std::nullopt, dismissible, end);
  };
  using V = UserBannerPolicy::Visibility;
  const struct {
    const char* name;
    std::optional<UserBanner> banner;
    QDateTime now;
    bool enabled;
    QSet<QString> dismissed;
    V expected;
  } cases[] = {
      {"no banner, switched off", std::nullopt, end.addDays(-1), false, {}, V::none},
      {"switched off", banner(true), end.addDays(-1), false, {}, V::disabled},
      {"at its end", banner(true), end, true, {}, V::expired},
      {"ended and dismissed", banner(true), end.addSecs(1), true, {"b-1"}, V::expired},
      {"dismissed", banner(true), end.addMSecs(-1), true, {"b-1"}, V::dismissed},
      {"dismissed but not dismissible", banner(false), end.addMSecs(-1), true, {"b-1"}, V::visible},
      {"other id dismissed", banner(true), end.addDays(-1), true, {"b-2"}, V::visible},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UserBannerPolicy::visibility(c.banner, c.now, c.enabled, c.dismissed), c.expected);
  }
  // The same word stands after state= in the store's log line, so changing it changes the log too.
  EXPECT_EQ(UserBannerPolicy::visibilityRawValue(V::expired), "expired");
}

TEST(UserBannerPolicyTest, AllowedHostsComeFromTheSettingOrTheDeploymentsWebSite) {
  // A setting that is present but empty allows no host. Only a missing one, nullopt, falls back to
  // the web site.
  EXPECT_EQ(UserBannerPolicy::allowedHosts(QString("")), QSet<QString>());
  EXPECT_EQ(UserBannerPolicy::allowedHosts(QString(" , ,\t")), QSet<QString>());
  // The list is split at commas, trimmed and put in lower case, and empty entries are dropped.
  EXPECT_EQ(UserBannerPolicy::allowedHosts(QString("  WWW.Example.COM ,, \tShop.Example.com\t")),
            (QSet<QString>{"www.example.com", "shop.example.com"}));

  // No setting: the web site of Config.plist, bare and with "www.".
  TestEnvironment::writeConfigPlist({{"WEBSITE_URL", "https://www.Zoved-Site.example/about"}});
  EXPECT_EQ(UserBannerPolicy::allowedHosts(std::nullopt),
            (QSet<QString>{"zoved-site.example", "www.zoved-site.example"}));
  TestEnvironment::writeConfigPlist({{"WEBSITE_URL", "https://zoved-site.example"}});
  EXPECT_EQ(UserBannerPolicy::defaultAllowedHosts(), (QSet<QString>{"zoved-site.example", "www.zoved-site.example"}));
}

TEST(UserBannerPolicyTest, LinksPassOnlyOverHttpsToAnAllowedHostExactly) {
  // Names are compared whole: a subdomain, a longer name that begins with an allowed one, or a
  // trailing dot is a different host.
  const QSet<QString> hosts{"example.com", "www.example.com"};
  const struct {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://www.example.com/offer?x=1#top", true},
      {"HTTPS://WWW.Example.Com/offer", true},
      {"https://example.com:8443/offer", true},
      {"https://user@example.com/", true},
      {"http://www.example.com/offer", false},
      {"https://shop.example.com/", false},
      {"https://example.com.evil.test/", false},
      {"https://example.com@evil.test/", false},
      {"https://example.com./", false},
      {"https:///path-only", false},
      {"mailto:team@example.com", false},
      {"/relative/path", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(UserBannerPolicy::isAllowedLink(QUrl(QString::fromUtf8(c.url)), hosts), c.allowed);
  }
  // An empty set blocks even a well-formed https link, which is what an empty setting leads to.
  EXPECT_FALSE(UserBannerPolicy::isAllowedLink(QUrl("https://www.example.com/"), {}));
}

// Values put into a link are percent-encoded, so they cannot move its host,
// path or query; the result is what the policy then checks.
TEST(UserBannerPolicyTest, LinkTemplatesResolveWithEncodedValues) {
  // The id and campaign contain characters that would start a new path part or query item if
  // inserted as they are.
  const UserBanner banner("id/1", "a&b=c", UserBannerTone::info, std::nullopt, "m", QString("Go"),
                          QString("t"), false, bannerUtc(2027, 1, 1, 0, 0));
  // The user id holds a placeholder of its own. It must come out as encoded text, not be replaced
  // by the campaign.
  EXPECT_EQ(UserBannerStore::resolveLinkTemplate("https://www.example.com/o?b={banner_id}&c={campaign}&u={user_id}",
                                                 banner, "@evil.test/{campaign}"),
            "https://www.example.com/o?b=id%2F1&c=a%26b%3Dc&u=%40evil.test%2F%7Bcampaign%7D");
  // A raw @ here would turn evil.test into the user part of the address. Encoded as %40 it stays
  // part of the inserted text.
  EXPECT_EQ(UserBannerStore::resolveLinkTemplate("https://{user_id}example.com/", banner, "evil.test@"),
            "https://evil.test%40example.com/");
  // An unknown placeholder is left in place with its braces.
  EXPECT_EQ(UserBannerStore::resolveLinkTemplate("https://www.example.com/{other}", banner, "u"),
            "https://www.example.com/{other}");
}
