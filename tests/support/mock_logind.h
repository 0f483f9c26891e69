#pragma once

#include <QString>
#include <QtGlobal>

#include <vector>

// The mocked logind (python3-dbusmock's template) that scripts/test puts on
// the tests' private system bus. That bus is shared by every test of a run,
// so signals go to the calling process alone.
namespace MockLogind {

struct Inhibitor {
  QString what;
  QString who;
  QString why;
  QString mode;
};

// Sends PrepareForSleep(start) from logind to this process's system bus
// connection. The signal is on the connection when this returns; it is
// delivered once the event loop runs. False when the mock refused.
bool emitPrepareForSleep(bool start);

// Sets logind's InhibitDelayMaxUSec, the property the template lacks until
// it is first set. The bus is shared: set back what other tests expect
// (logind's default, 5 s). False when the mock refused.
bool setInhibitDelayMax(qulonglong microseconds);

// The inhibitors logind holds now, of every process.
std::vector<Inhibitor> inhibitors();
// Whether one with these fields is held now.
bool holds(const Inhibitor& inhibitor);

}  // namespace MockLogind
