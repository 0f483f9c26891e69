/*
 * Posts activation tokens through the default notification centre and checks what the shared inbox
 * does with them: while no receiver is set they queue, and once one is set they go straight to it
 * in posting order. Receivers are registered under an owner pointer, which later decides whose
 * clearing counts.
 */
#include "onboarding/activation_link_inbox.h"

#include "core/notification_names.h"
#include "platform/base/notification_center.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

void postLink(const QVariant& token) {
  NotificationCenter::defaultCenter().post(NotificationName::accountActivationRequested, nullptr,
                                           {{QStringLiteral("token"), token}});
}

TEST(ActivationLinkInbox, LinksWaitForAReceiverAndReachItInOrderOnce) {
  ActivationLinkInbox& inbox = ActivationLinkInbox::shared();
  postLink(QStringLiteral("one"));
  postLink(42);  // no text: no token of a link
  postLink(QStringLiteral("two"));
  EXPECT_EQ(inbox.waitingCount(), 2u);

  QStringList received;
  int owner = 0;
  // Setting a receiver hands over the queue during the call itself, so "one" and "two" are there
  // without running an event loop.
  inbox.setReceiver(&owner, [&](QString token) { received << token; });
  EXPECT_EQ(received, QStringList({"one", "two"}));
  EXPECT_EQ(inbox.waitingCount(), 0u);
  postLink(QStringLiteral("three"));
  EXPECT_EQ(received, QStringList({"one", "two", "three"}));

  inbox.clearReceiver(&owner);
  postLink(QStringLiteral("four"));
  EXPECT_EQ(received.size(), 3);
  EXPECT_EQ(inbox.waitingCount(), 1u);
}

TEST(ActivationLinkInbox, AReplacedReceiverCannotEndItsSuccessorsReception) {
  ActivationLinkInbox& inbox = ActivationLinkInbox::shared();
  QStringList first, second;
  int firstOwner = 0, secondOwner = 0;
  inbox.setReceiver(&firstOwner, [&](QString token) { first << token; });
  inbox.setReceiver(&secondOwner, [&](QString token) { second << token; });
  // The first owner is no longer the current one, so its late clearing must leave the second
  // receiver in place.
  inbox.clearReceiver(&firstOwner);
  postLink(QStringLiteral("link"));
  EXPECT_TRUE(first.isEmpty());
  EXPECT_EQ(second, QStringList({"link"}));

  // A new window starting: links wait for its flow.
  inbox.clearReceiver();
  postLink(QStringLiteral("later"));
  EXPECT_EQ(second, QStringList({"link"}));
  EXPECT_EQ(inbox.waitingCount(), 1u);
}

}  // namespace
