#pragma once

class SerialQueue;

// Where context about a finished dictation is gathered without blocking
// the main thread (the meeting check before the session upload).
namespace PasteContext {

// The serial queue "zoved.paste.context", made on first use and kept for
// the life of the process. Work on it hops back to the main queue to
// deliver results.
SerialQueue& queue();

}  // namespace PasteContext
