/*
 * Holds one shared factory, empty until a caller assigns it.
 */
#include "ui/meetings/meet_item_page.h"

MeetItemPageFactory& meetItemPageFactory() {
  static MeetItemPageFactory factory;
  return factory;
}
