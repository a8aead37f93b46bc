// The data module of a reset: the one connection every step uses, its transaction, and the queries and
// command that work on it. Created once at start-up (the program sets `dmK`); tests make their own.
#pragma once

#include "dac/Connection.h"
#include "dac/Query.h"

#include <QObject>

class TdmK : public QObject {
    Q_OBJECT
public:
    explicit TdmK(QObject* parent = nullptr);

    dac::Connection* FDConnection1;
    dac::Transaction* FDTransaction1;
    // The misc command and the queries share FDConnection1.
    dac::Query FDCommandMisc;
    dac::Query FDQueryMisc;
    dac::Query FDQuery1;
    dac::Query FDQuery2;
    dac::Query FDQuery3;
};

// The process-wide module; null until the program creates it.
extern TdmK* dmK;
