// Every text the program shows, written once. The source is UTF-8; the
// Windows builds are compiled to encode string literals in code page 932
// (Shift_JIS), the code page of a Japanese system's ANSI window calls and of
// what a file or a pipe receives there (texts/print_text.h writes a
// console their characters, whatever its code page), and the text-mode
// streams there end each line with CR LF. Elsewhere the bytes stay UTF-8.
// Changing a text here changes it on every target. The Linux stand-in for
// the Open dialog keeps its own texts, as the system's dialog does.
#pragma once

// Standard output.
static const char kTextNameLine[] = "ファイル名 = [%s]\n";
static const char kTextSizeLine[] = "ビットマップサイズ= %d x %d\n";
#ifdef _WIN32
static const char kTextCounterLine[] = "counter= %I64u\n";
#else
static const char kTextCounterLine[] = "counter= %llu\n";
#endif
static const char kTextPrompt[] = "Enterキーを押せば終わります...";

// --help and --version, in English as other commands' are, whatever the
// language of the run's own lines; in ASCII, which reads the same in every
// code page.
#ifdef _WIN32
static const char kTextUsage[] =
    "Usage: simdgray.exe [FILE.bmp]\n"
    "       simdgray.exe -- FILE.bmp\n"
    "\n"
    "Loads FILE.bmp, a BMP image of 32 bits per pixel whose width is a multiple\n"
    "of 4, converts it to gray 100 times with an SSE2/SSE3 kernel, prints how\n"
    "many time-stamp-counter ticks that took, and shows the gray image in a\n"
    "window until a key is pressed in the console or the window is closed.\n"
    "Without FILE.bmp it asks for the file in an Open dialog.\n"
    "\n"
    "Options, as the first argument only:\n"
    "  -h, --help, /?  print this help and exit\n"
    "  -V, --version   print the version and exit\n"
    "  --              take the next argument as FILE.bmp, whatever it is\n"
    "Any other first argument that begins with - (but - alone) is refused as an\n"
    "unknown option; a FILE.bmp whose name begins with - is given after --.\n"
    "\n"
    "Exit status: 0 after the window was shown, -1 after any failure.\n"
    "Every line the program writes is Japanese; README.txt, beside\n"
    "simdgray.exe, explains each one in English.\n";
#else
static const char kTextUsage[] =
    "Usage: simdgray [FILE.bmp]\n"
    "       simdgray -- FILE.bmp\n"
    "\n"
    "Loads FILE.bmp, a BMP image of 32 bits per pixel whose width is a multiple\n"
    "of 4, converts it to gray 100 times with an SSE2/SSE3 kernel, prints how\n"
    "many time-stamp-counter ticks that took, and shows the gray image in a\n"
    "window until a key is pressed in the terminal or the window is closed.\n"
    "Without FILE.bmp it asks for the file in an Open dialog.\n"
    "\n"
    "Options, as the first argument only:\n"
    "  -h, --help      print this help and exit\n"
    "  -V, --version   print the version and exit\n"
    "  --              take the next argument as FILE.bmp, whatever it is\n"
    "Any other first argument that begins with - (but - alone) is refused as an\n"
    "unknown option; a FILE.bmp whose name begins with - is given after --.\n"
    "\n"
    "Exit status: 0 after the window was shown, 255 after any failure.\n"
    "Every line the program writes is Japanese; the manual page (man simdgray)\n"
    "and the README explain each one in English.\n";
#endif
static const char kTextVersion[] = "simdgray %s\n";
// On standard error, with the failure status, in English beside the usage
// it points to.
#ifdef _WIN32
static const char kTextUnknownOption[] = "simdgray.exe: unknown option '%s'; try 'simdgray.exe --help'.\n";
#else
static const char kTextUnknownOption[] = "simdgray: unknown option '%s'; try 'simdgray --help'.\n";
#endif

// Standard error, one line per failure.
static const char kTextOpenFailed[] = "エラー：ファイルのオープンに失敗.\n";
static const char kTextReadFailed[] = "エラー：ファイル読み込み.\n";
static const char kTextNotBitmap[] = "エラー：BMPフォーマットでは無い.\n";
static const char kTextNot32Bit[] = "エラー：32ビット ビットッマプではない.\n";
static const char kTextWidthNotMultipleOf4[] = "エラー：幅が4 バイトの整数倍でない.\n";
static const char kTextPathTooLong[] = "エラー：パスが長すぎる.\n";
static const char kTextSizeNotPositive[] = "エラー：幅か高さが正でない.\n";
static const char kTextImageTooLarge[] = "エラー：画像が大きすぎる.\n";
static const char kTextPixelOffsetInvalid[] = "エラー：画素データの位置が不正.\n";
static const char kTextPixelsOutsideFile[] = "エラー：画素データがファイルに収まらない.\n";
static const char kTextOutOfMemory[] = "エラー：メモリ確保に失敗.\n";
static const char kTextNoWindow[] = "エラー：ウィンドウの作成に失敗.\n";
static const char kTextDisplayLost[] = "エラー：ウィンドウの表示が失われた.\n";
static const char kTextWriteFailed[] = "エラー：標準出力への書き込みに失敗.\n";
static const char kTextProcessorUnsupported[] = "エラー：プロセッサがSSE2とSSE3に対応していない.\n";

// The display window's title.
static const char kTextWindowTitle[] = "表示ウィンドウ";

// The Open dialog's one filter: its display text and its pattern, each ended
// by a NUL, a NUL ending the list, and the literal's own terminator filling
// the array.
static const char kTextBitmapFilter[] = "BMPファイル(*.bmp)\0*.bmp\0\0";
#ifdef _WIN32
static_assert(sizeof kTextBitmapFilter == 27, "the filter array is 27 bytes");
#endif
