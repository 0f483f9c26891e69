#pragma once

// Makes the account session the backend of `Telemetry` (core/telemetry.h):
// events, session records, the device id and the access token of every
// subsystem go through the one `UserSessionManager`. Called once at start by
// the program and by the test main.
void installAccountTelemetry();
