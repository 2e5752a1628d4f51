#pragma once

#ifdef _WIN32
// After the error line that ends a run: when the console is the program's
// own (no other process attached to it, as when Explorer or a shortcut
// started the program) and shown in a window, and that line went to it,
// waits for a key, since the console closes with the program and would take
// the line with it. Otherwise returns at once.
void WaitAfterErrorLine();
#endif
