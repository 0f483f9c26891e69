/*
 * Lays one sample markdown text out in a MeetMarkdownView at a fixed width of 560 and takes the
 * scene's height from the layout, so the picture ends where the text does.
 */
#include "snapshots/meet_markdown_scenes.h"

#include "ui/kit/tab_page.h"
#include "ui/kit/tokens.h"
#include "ui/meetings/meet_markdown_view.h"

#include <QVBoxLayout>

namespace {

// The last owners row has one cell under a three-column header, and the numbered items use both
// "1." and "2)", so uneven input is in the picture too.
const char* const kSummary = R"(# Weekly product sync
The team agreed to **ship the beta on Friday** and to keep the *old importer* for one more release.
## Decisions
- Beta goes out on Friday with `--channel beta`
- Pricing page stays as it is
    - revisit after the ~~March~~ April numbers
        - Ada owns the follow-up
1. Freeze the release branch
2) Run the upgrade tests
## Owners
| Task | Owner | Due |
|------|:-----:|-----|
| Release notes | **Ben** | Thursday |
| Support macros |
### Open questions
> Do we need a migration guide for teams on the legacy plan?
Details are in the [planning doc](https://docs.example.com/plan) and [the local copy](file:///tmp/plan.md).
)";

}  // namespace

std::unique_ptr<QWidget> makeMeetMarkdownSummary() {
  std::unique_ptr<QWidget> scene(newContentBackground());
  auto* column = new QVBoxLayout(scene.get());
  column->setContentsMargins(Spacing::xxl, Spacing::xxl, Spacing::xxl, Spacing::xxl);
  column->addWidget(new MeetMarkdownView(QString::fromUtf8(kSummary), scene.get()));
  scene->setFixedWidth(560);
  // Wrapping makes the height depend on the width, so it is asked for at the same 560; the
  // layout's margins are included.
  scene->setFixedHeight(column->totalHeightForWidth(560));
  return scene;
}
