// The words table of the full-text index, in one include.
//
//   engine/words/vxDataSet.h          datasets: memory table, query and table on a dac connection
//   engine/words/vxDS.h               TvxWordsDataSetLink (columns, data layout, properties row,
//                                     transactions, engine notifications) and the driver registry
//   engine/words/vxSQL.h              TvxWordsSQLLink: every statement text per server kind
//   engine/words/vxBridge_k_firedac.h TvxCustomWordsFireDACLink: the bridge "K" over a dac query
//   engine/words/vxWordsIndexer.h     bit-set object over TtaBits, an in-memory word cache and an engine
//                                     that indexes record keys, for building a words table
#pragma once

#include "engine/words/vxBridge_k_firedac.h"
#include "engine/words/vxDS.h"
#include "engine/words/vxDataSet.h"
#include "engine/words/vxSQL.h"
#include "engine/words/vxWordsIndexer.h"
