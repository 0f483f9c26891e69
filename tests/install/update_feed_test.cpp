#include "install/update_framework.h"

#include "tests/install/update_test_support.h"

#include <gtest/gtest.h>

#include <QStringList>

using namespace UpdateFixtures;

TEST(UpdateVersionsTest, ComparesNumberByNumber) {
  struct Case {
    const char* first;
    const char* second;
    std::strong_ordering expected;
  };
  const Case cases[] = {
      {"1.9.3", "1.10.0", std::strong_ordering::less},  // numbers, not text
      {"2.0", "2.0.0", std::strong_ordering::equal},
      {"1.2", "1.2.x", std::strong_ordering::equal},
      {"1.0.beta.2", "1.0.2", std::strong_ordering::equal},  // words drop out, later pieces close up
      {"1..2", ".1.2.", std::strong_ordering::equal},
      {"1.5", "1.4.99", std::strong_ordering::greater},
      {"", "0.0.1", std::strong_ordering::less},
      {"99999999999999999999.1", "1", std::strong_ordering::equal},  // beyond 64 bits: dropped
      {"-1", "0", std::strong_ordering::less},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UpdateVersions::compare(c.first, c.second), c.expected) << c.first << " vs " << c.second;
  }
}

TEST(UpdateFeedTest, ReadsPrefixedItemsInOrder) {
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

  const auto empty = UpdateFeed::parse("<rss xmlns:zoved=\"x\"><channel/></rss>");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(UpdateFeedTest, NewestItemIsTheHighestAboveTheRunningVersion) {
  const auto items = UpdateFeed::parse(feed({{"1.9.0", "", "", -1, "", ""},
                                            {"1.10.0", "", "", -1, "", ""},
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
  for (const Case& c : cases) {
    const std::optional<UpdateItem> item = UpdateFeed::newestItem(*items, c.running, c.skipped);
    EXPECT_EQ(item ? std::optional<QString>(item->displayVersion()) : std::nullopt, c.expected) << c.running;
  }
}

TEST(UpdateFeedTest, MinimumAutoupdateVersionAboveTheRunningOneNeedsADownload) {
  UpdateItem item;
  item.shortVersionString = "2.0.0";
  EXPECT_FALSE(UpdateFeed::needsManualDownload(item, "1.0"));
  item.minimumAutoupdateVersion = "1.5";
  EXPECT_TRUE(UpdateFeed::needsManualDownload(item, "1.4.9"));
  EXPECT_FALSE(UpdateFeed::needsManualDownload(item, "1.5"));  // equal to the minimum is enough
  EXPECT_FALSE(UpdateFeed::needsManualDownload(item, "1.10"));
}
