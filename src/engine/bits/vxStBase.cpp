/*
 * Gives the containers their shared exceptions, data hooks and file handling. Each data hook tries
 * its event first, then the plain routine, and differs in what it does when neither is set:
 * comparing gives 0, disposing does nothing, loading and storing raise a container error. The file
 * methods only open and close the file and leave the format to the derived class's stream methods,
 * whose exceptions pass through unchanged.
 */
#include "engine/bits/vxStBase.h"

#include "engine/bits/vxStConst.h"

#include <QFile>
#include <QSaveFile>

namespace {

// The table's texts use %s and %d; fill them in order, leaving any further specifiers as they are.
QString formatTableText(const QString& text, const QStringList& args) {
    QString out;
    out.reserve(text.size());
    qsizetype next = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A percent sign is copied as it stands when it ends the text, precedes another letter or
        // finds Args used up: "%s of %d" with the single argument "A" gives "A of %d". Inserted
        // arguments are not scanned again, so a "%s" inside one survives.
        if (c == u'%' && i + 1 < text.size() && (text.at(i + 1) == u's' || text.at(i + 1) == u'd') &&
            next < args.size()) {
            out += args.at(next++);
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

EStException::EStException(const QString& message)
    : std::runtime_error(message.toStdString()), m_message(message) {}

EStException EStException::CreateResTP(int Ident) { return EStException(StContainerMessage(Ident)); }

EStException EStException::CreateResFmtTP(int Ident, const QStringList& Args) {
    return EStException(formatTableText(StContainerMessage(Ident), Args));
}

EStStreamError::EStStreamError(const QString& message)
    : std::runtime_error(message.toStdString()), m_message(message) {}

void RaiseContainerError(int Ident) {
    // Rewrapped as the derived type so that handlers for EStContainerError catch it; the code must
    // be set before the throw, which copies e.
    EStContainerError e(EStException::CreateResTP(Ident));
    e.setErrorCode(Ident);
    throw e;
}

TStNode* StNodeCreate(void* AData) { return new TStNode(AData); }

TStContainer::TStContainer(TStNodeClass NodeClass) : conNodeClass(NodeClass) {
    FCompare = [](const void*, const void*) -> int {
        throw EStContainerError(EStException::CreateResTP(stscNoCompare));
    };
}

TStContainer::~TStContainer() = default;

int TStContainer::DoCompare(const void* Data1, const void* Data2) {
    if (FOnCompare) {
        int result = 0;
        FOnCompare(this, Data1, Data2, result);
        return result;
    }
    // Empty only after setCompare was given an empty function, since the constructor installs a
    // throwing one.
    if (FCompare) return FCompare(Data1, Data2);
    return 0;
}

void TStContainer::DoDisposeData(void* Data) {
    if (FOnDisposeData) {
        FOnDisposeData(this, Data);
    } else if (FDisposeData) {
        FDisposeData(Data);
    }
}

void* TStContainer::DoLoadData(TvxFilerReader& Reader) {
    if (FOnLoadData) {
        void* data = nullptr;
        FOnLoadData(this, Reader, data);
        return data;
    }
    if (FLoadData) return FLoadData(Reader);
    // Never returns, so no value is needed after it.
    RaiseContainerError(stscNoLoadData);
}

void TStContainer::DoStoreData(TvxFilerWriter& Writer, void* Data) {
    if (FOnStoreData) {
        FOnStoreData(this, Writer, Data);
    } else if (FStoreData) {
        FStoreData(Writer, Data);
    } else {
        RaiseContainerError(stscNoStoreData);
    }
}

void TStContainer::DisposeNodeData(TStNode* P) {
    if (P) DoDisposeData(P->Data());
}

void TStContainer::LoadFromFile(const QString& FileName) {
    QFile file(FileName);
    if (!file.open(QIODevice::ReadOnly)) {
        throw EStStreamError(QStringLiteral("Cannot open file \"%1\". %2").arg(FileName, file.errorString()));
    }
    LoadFromStream(file);
}

void TStContainer::StoreToFile(const QString& FileName) {
    QSaveFile file(FileName);
    if (!file.open(QIODevice::WriteOnly)) {
        throw EStStreamError(
            QStringLiteral("Cannot create file \"%1\". %2").arg(FileName, file.errorString()));
    }
    // If this throws, commit is not reached and QSaveFile discards the temporary file, leaving an
    // existing target untouched.
    StoreToStream(file);
    if (!file.commit()) {
        throw EStStreamError(
            QStringLiteral("Cannot write file \"%1\". %2").arg(FileName, file.errorString()));
    }
}
