/*
 * Tests the decisions taken before any download: how two version texts compare, which items a feed
 * yields, which of them is offered, and whether the running copy may take it by itself. Feeds are
 * parsed from literal XML or from the shared feed() helper, and the parsed items then go to
 * newestItem with a running and a skipped version. The later choices all rest on the version
 * order, so its table also fixes which texts have no order at all. No network or installed tree is
 * involved.
 */
#include "install/update_framework.h"

#include "tests/install/update_test_support.h"

#include <gtest/gtest.h>

#include <QStringList>

using namespace UpdateFixtures;

TEST(UpdateVersionsTest, ComparesReleasesNumberByNumberAndPreReleasesBelowThem) {
  using std::strong_ordering;
  struct Case {
    const char* first;
    const char* second;
    std::optional<strong_ordering> expected;  // none: refused
  };
  // Text that is no version stands in the first column, because the loop asks isVersion about that
  // column; the second column holds a valid version in each row.
  const Case cases[] = {
      {"1.9.3", "1.10.0", strong_ordering::less},  // numbers, not text
      {"2.0", "2.0.0", strong_ordering::equal},
      {"1.5", "1.4.99", strong_ordering::greater},
      {"0", "0.0.1", strong_ordering::less},
      // A pre-release, however written, comes before its release.
      {"1.4.2.beta.9", "1.4.2", strong_ordering::less},
      {"1.4.2-beta.9", "1.4.2", strong_ordering::less},
      {"2.0rc1", "2.0", strong_ordering::less},
      {"1.4.2-beta.9", "1.4.1", strong_ordering::greater},
      {"1.0-beta.2", "1.0-beta.10", strong_ordering::less},  // numeric pieces by value
      {"1.0-alpha", "1.0-beta", strong_ordering::less},
      {"1.0-beta", "1.0-beta.1", strong_ordering::less},
      {"1.0-rc.1", "1.0-rc1", strong_ordering::less},  // a number ranks below a word
      {"1.2.x", "1.2", strong_ordering::less},
      {"999999999999999999.0", "1.0", strong_ordering::greater},  // 18 digits still fit
      // Not versions at all.
      {"99999999999999999999.0", "1.4.2", std::nullopt},
      {"1.0-beta.99999999999999999999", "1.0", std::nullopt},
      {"", "0.0.1", std::nullopt},
      {"-1", "0", std::nullopt},
      {"1..2", "1.2", std::nullopt},
      {".1.2.", "1.2", std::nullopt},
      {"1.2.", "1.2", std::nullopt},
      {" 1.2", "1.2", std::nullopt},
      {"1.2-", "1.2", std::nullopt},
      {"1.2-be ta", "1.2", std::nullopt},
      {"v1.2", "1.2", std::nullopt},
      {"١.٢", "1.2", std::nullopt},  // other scripts' digits
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UpdateVersions::compare(c.first, c.second), c.expected) << c.first << " vs " << c.second;
    // A refused pair has no order to turn round. For the others 0 <=> less gives greater and equal
    // stays equal, so the swapped call must give the mirrored answer.
    if (c.expected) {
      // The same the other way round.
      EXPECT_EQ(UpdateVersions::compare(c.second, c.first), 0 <=> *c.expected)
          << c.second << " vs " << c.first;
    }
    EXPECT_EQ(UpdateVersions::isVersion(c.first), c.expected.has_value()) << c.first;
  }
}

TEST(UpdateFeedTest, ReadsPrefixedItemsInOrder) {
  // The items differ in where their version stands: in child elements, in attributes of the
  // enclosure, and under a foreign prefix. The first two must give the same kind of item, and the
  // third must not be taken for one.
  const QByteArray xml = R"(<?xml version="1.0"?>
<rss version="2.0" xmlns:zoved="https://zoved.invalid/ns" xmlns:other="https://other.invalid/ns">
<channel><title>Zoved</title>
  <item>
    <title>First</title>
    <zoved:version> 190 </zoved:version>
    <zoved:shortVersionString>
      1.9.0
    </zoved:shortVersionString>
    <enclosure url="https://updates.invalid/Zoved-1.9.0.tar.gz" length="1234" type="application/gzip"
               zoved:edSignature="c2ln"/>
  </item>
  <item>
    <title>Attributes only</title>
    <zoved:minimumAutoupdateVersion>1.5</zoved:minimumAutoupdateVersion>
    <enclosure url="https://updates.invalid/Zoved-1.10.0.tar.gz" length="99"
               zoved:version="1100" zoved:shortVersionString="1.10.0" zoved:edSignature="AAAA"/>
  </item>
  <item>
    <title>Another tool's item</title>
    <other:version>9.9.9</other:version>
  </item>
</channel></rss>)";
  const std::optional<std::vector<UpdateItem>> items = UpdateFeed::parse(xml);
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 2u);  // the item without a "zoved" version is left out

  const UpdateItem& first = items->at(0);
  EXPECT_EQ(first.title, "First");
  EXPECT_EQ(first.version, "190");
  EXPECT_EQ(first.shortVersionString, "1.9.0");  // padded values are trimmed
  EXPECT_EQ(first.enclosureURL, QUrl("https://updates.invalid/Zoved-1.9.0.tar.gz"));
  EXPECT_EQ(first.enclosureLength, 1234);
  EXPECT_EQ(first.edSignature, "c2ln");
  EXPECT_FALSE(first.minimumAutoupdateVersion);

  const UpdateItem& second = items->at(1);
  EXPECT_EQ(second.version, "1100");
  // The build number 1100 stays in version, while the text shown to people is the short version
  // string.
  EXPECT_EQ(second.displayVersion(), "1.10.0");
  EXPECT_EQ(second.minimumAutoupdateVersion, "1.5");
  EXPECT_EQ(second.enclosureLength, 99);
}

TEST(UpdateFeedTest, MalformedOrUndeclaredPrefixIsNoFeed) {
  const QByteArray cases[] = {
      "<rss><channel><item><title>cut off",
      "<rss><channel><item><zoved:version>1.0</zoved:version></item></channel></rss>",  // prefix not declared
      "not xml at all",
      "<rss><channel></item></channel></rss>",
  };
  for (const QByteArray& xml : cases) EXPECT_FALSE(UpdateFeed::parse(xml)) << xml.constData();

  // Nesting read element by element: a title 100,000 elements deep is
  // refused, not followed down the stack.
  QByteArray deep = "<rss xmlns:zoved=\"x\"><channel><item><title>";
  // The tags are all closed again and the item has a version, so the depth is the one thing left
  // to refuse.
  for (int i = 0; i < 100000; ++i) deep += "<b>";
  deep += "1.0";
  for (int i = 0; i < 100000; ++i) deep += "</b>";
  deep += "</title><zoved:version>1.0</zoved:version></item></channel></rss>";
  EXPECT_FALSE(UpdateFeed::parse(deep));
  // Nested text within the limit still joins its field.
  const auto nested = UpdateFeed::parse(
      "<rss xmlns:zoved=\"x\"><channel><item><title> A <b>bold</b> one </title>"
      "<zoved:version>1.0</zoved:version></item></channel></rss>");
  ASSERT_TRUE(nested);
  ASSERT_EQ(nested->size(), 1u);
  EXPECT_EQ(nested->front().title, "A bold one");
  // Past the size ceiling nothing is read.
  QByteArray large = feed({{"1.0", "10", "", -1, "", ""}});
  // Spaces between elements are legal XML, so the padded feed is still well-formed. The padding
  // alone is as long as the ceiling and the feed's own text puts it over.
  large.insert(large.indexOf("<channel>"), QByteArray(UpdateFeed::maxFeedBytes, ' '));
  EXPECT_FALSE(UpdateFeed::parse(large));

  const auto empty = UpdateFeed::parse("<rss xmlns:zoved=\"x\"><channel/></rss>");
  // A channel without items was read successfully and gives an empty list, unlike unreadable
  // input, which gives no list.
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(UpdateFeedTest, NewestItemIsTheHighestAboveTheRunningVersion) {
  const auto items = UpdateFeed::parse(feed({{"1.9.0", "", "", -1, "", ""},
                                            {"1.10.0", "", "", -1, "", ""},
                                            {"99999999999999999999.0", "", "", -1, "", ""},  // no version
                                            {"1.9.5", "", "", -1, "", ""}}));
  ASSERT_TRUE(items);
  struct Case {
    const char* running;
    std::optional<QString> skipped;
    std::optional<QString> expected;
  };
  const Case cases[] = {
      {"1.9.3", std::nullopt, "1.10.0"},
      {"1.10.0", std::nullopt, std::nullopt},
      {"1.9.3", "1.10.0", "1.9.5"},  // a skipped version is passed over, an older newer one stays
      {"2.0", std::nullopt, std::nullopt},
      {"0", std::nullopt, "1.10.0"},
  };
  // With 1.9.3 running and 1.10.0 skipped, 1.9.0 is too old, the oversized number has no order and
  // 1.10.0 is passed over, which leaves 1.9.5. With 0 running, the oversized number must still not
  // win over 1.10.0.
  for (const Case& c : cases) {
    const std::optional<UpdateItem> item = UpdateFeed::newestItem(*items, c.running, c.skipped);
    EXPECT_EQ(item ? std::optional<QString>(item->displayVersion()) : std::nullopt, c.expected) << c.running;
  }
}

TEST(UpdateFeedTest, MinimumAutoupdateVersionAboveTheRunningOneNeedsADownload) {
  UpdateItem item;
  item.shortVersionString = "2.0.0";
  // No minimum is set yet, so even 1.0 may go straight to 2.0.0.
  EXPECT_FALSE(UpdateFeed::needsManualDownload(item, "1.0"));
  item.minimumAutoupdateVersion = "1.5";
  EXPECT_TRUE(UpdateFeed::needsManualDownload(item, "1.4.9"));
  EXPECT_FALSE(UpdateFeed::needsManualDownload(item, "1.5"));  // equal to the minimum is enough
  // The pieces compare as numbers: 10 is above 5, so 1.10 meets a minimum of 1.5.
  EXPECT_FALSE(UpdateFeed::needsManualDownload(item, "1.10"));
  // A pre-release ranks below its release, so 1.5-beta.1 falls short of 1.5.
  EXPECT_TRUE(UpdateFeed::needsManualDownload(item, "1.5-beta.1"));
  // A minimum that is no version is not taken as met.
  item.minimumAutoupdateVersion = "1.99999999999999999999";
  EXPECT_TRUE(UpdateFeed::needsManualDownload(item, "1.10"));
}
