// The full-text engine core, in one include.
//
//   engine/vxErrors.h   EVerlox, the numbered error table (30464..30505) and VxRaiseError, which logs first.
//   engine/vxFiler.h    TvxFilerReader / TvxFilerWriter: the tagged value encoding of the index properties
//                       and of the bit sets' stream form; the reader checks every tag and length.
//   engine/ucCharSet.h  TtpCharSet: a flag per UTF-16 code unit (word delimiters).
//   engine/vxUtils.h    upper-case and accent-folding tables, LikenessCode, caret coding, ScanWord,
//                       ReverseText, ReplaceAll, RoundUp16, BytesToText / TextToBytes.
//   engine/vxBase.h     TvxBase, TvxEngine, TvxReadEngine and the four abstract links (TvxTextLink,
//                       TvxWordsLink, TvxBaseBits, TvxBaseCache), the engine states and event types.
//
// The module depends on the logging facade only; concrete bit sets and words links live in engine/bits and
// engine/words and reach the engine through the abstract links.
#pragma once

#include "engine/ucCharSet.h"
#include "engine/vxBase.h"
#include "engine/vxErrors.h"
#include "engine/vxFiler.h"
#include "engine/vxUtils.h"
