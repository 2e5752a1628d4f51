// Whether a conversion writes around the caches. A streaming store costs a
// cached one's read of the line it overwrites; but while the destination
// would fit in the cache beside the source, the next call finds it there,
// and streaming it out to memory loses (0.82× at 1920×1080 on Zen 5).
#pragma once

#include <stddef.h>

#include "kernels/kernel_catalogue.h"

// The largest cache of the highest level listed under directory in Linux's
// layout (indexN/level, indexN/size as "32768K"); 0 when none is listed.
size_t ReadLastLevelCacheBytes(const char* directory);

// The first processor's last-level cache as the system lists it, read
// once; 0 where it is not listed (and so nothing streams). Not sysconf's
// figure, which virtual machines give as they like (384 MiB for a 32 MiB
// cache on one).
size_t LastLevelCacheBytes();

// True when the source and destination of pixels together outgrow the
// cache; never when the cache is unknown (0).
bool StreamsStores(size_t pixels, size_t cacheBytes);

// The kernel's streaming form for that many pixels where it has one and
// they outgrow this processor's cache, else its own.
ConvertFunction* ChooseStores(const KernelRow& kernel, size_t pixels);
