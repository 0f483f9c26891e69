/*
 * Checks PropertyList by writing a nested map and parsing it back, then by parsing text it must
 * refuse.
 */
#include "platform/base/property_list.h"

#include <gtest/gtest.h>

TEST(PropertyList, RoundTripsEveryType) {
  QVariantMap root{{"s", QString("text")},  {"i", qint64(-5)},  {"d", 2.5},
                   {"b", true},             {"f", false},       {"data", QByteArray("\x01\x02")},
                   {"a", QVariantList{QString("x"), qint64(1)}}, {"m", QVariantMap{{"k", QString("v")}}}};
  auto parsed = PropertyList::parse(PropertyList::write(root));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->toMap(), root);
  // QVariant compares numbers across types, so the map equality above could hold even if -5 came
  // back as a double.
  EXPECT_EQ(parsed->toMap().value("i").typeId(), QMetaType::LongLong);
  EXPECT_EQ(parsed->toMap().value("d").typeId(), QMetaType::Double);
}

TEST(PropertyList, RejectsWhatIsNotAPropertyList) {
  EXPECT_FALSE(PropertyList::parse("not xml"));
  EXPECT_FALSE(PropertyList::parse("<html><body/></html>"));
  // Well-formed XML, but the value has no key before it.
  EXPECT_FALSE(PropertyList::parse("<plist><dict><string>no key</string></dict></plist>"));
  EXPECT_FALSE(PropertyList::parse("<plist><integer>12x</integer></plist>"));
}
