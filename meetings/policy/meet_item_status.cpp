#include "meetings/policy/meet_item_status.h"

bool isTerminal(MeetItemStatus status) {
  return status == MeetItemStatus::ready || status == MeetItemStatus::failed || status == MeetItemStatus::cancelled;
}
