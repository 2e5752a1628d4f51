// The end of a run: the gray bitmap on screen until the user is done with it.
#pragma once

// Shows g_bitmapInfo's image in the display window, writes the prompt and
// polls window messages and console keys until a key in the console or the
// closing of the window ends it: 1. When no window can be made there is
// nothing that could end it, so it writes its error line instead: 0; a
// display lost while the window shows ends it with that line too: 0.
int RunDisplayPhase();
