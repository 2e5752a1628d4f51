#pragma once

// Asks the user for a bitmap in the system's Open dialog. path is the run's
// 260-byte path buffer. Gives 1 with the chosen path copied into path; 0 when
// the dialog was cancelled, closed or failed, leaving path as it was.
int ChooseBitmapFile(char* path);
