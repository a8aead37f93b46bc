// The generic container base under the bit sets: the container exceptions, the node class and the
// container with its compare, dispose, load and store hooks and its file handling.
//
// Thread safety: a container is used by one thread at a time.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <stdexcept>

class QIODevice;
class TvxFilerReader;
class TvxFilerWriter;
class TStContainer;

// The containers' exception. what() gives the message as UTF-8, Message() the same as a QString.
class EStException : public std::runtime_error {
public:
    explicit EStException(const QString& message);

    // Message: the container message table's text for Ident (empty when Ident is not in the table).
    // ErrorCode stays 0; the raiser sets it.
    static EStException CreateResTP(int Ident);
    // The table's text for Ident with each %s / %d replaced, in order, by the next of Args.
    static EStException CreateResFmtTP(int Ident, const QStringList& Args);

    QString Message() const { return m_message; }
    int32_t ErrorCode() const { return FErrorCode; }
    void setErrorCode(int32_t code) { FErrorCode = code; }

protected:
    int32_t FErrorCode = 0;

private:
    QString m_message;
};

// What the containers raise.
class EStContainerError : public EStException {
public:
    using EStException::EStException;
    explicit EStContainerError(const EStException& from) : EStException(from) {}
};

// A stream or file that could not be opened, read or written. Message names the file or what was short.
class EStStreamError : public std::runtime_error {
public:
    explicit EStStreamError(const QString& message);
    QString Message() const { return m_message; }

private:
    QString m_message;
};

// Raises container error Ident: an EStContainerError with the table's text and ErrorCode = Ident.
[[noreturn]] void RaiseContainerError(int Ident);

// A node of a container: carries one untyped data pointer, which the node does not own.
class TStNode {
public:
    explicit TStNode(void* AData) : FData(AData) {}
    virtual ~TStNode() = default;

    void* Data() const { return FData; }
    void setData(void* value) { FData = value; }

protected:
    void* FData;
};

// The class of a container's nodes: makes a node for a data pointer.
using TStNodeClass = TStNode* (*)(void* AData);
// The plain node class.
TStNode* StNodeCreate(void* AData);

using TCompareFunc = std::function<int(const void* Data1, const void* Data2)>;
using TDisposeDataProc = std::function<void(void* Data)>;
using TLoadDataFunc = std::function<void*(TvxFilerReader& Reader)>;
using TStoreDataProc = std::function<void(TvxFilerWriter& Writer, void* Data)>;
// Event forms; an assigned event wins over the plain routine. Compare starts at 0.
using TStCompareEvent =
    std::function<void(TStContainer* Sender, const void* Data1, const void* Data2, int& Compare)>;
using TStDisposeDataEvent = std::function<void(TStContainer* Sender, void* Data)>;
using TStLoadDataEvent = std::function<void(TStContainer* Sender, TvxFilerReader& Reader, void*& Data)>;
using TStStoreDataEvent = std::function<void(TStContainer* Sender, TvxFilerWriter& Writer, void* Data)>;

// The container base. Derived classes implement Clear, LoadFromStream and StoreToStream, and must call
// Clear themselves in their destructors while their storage still exists (a base destructor cannot reach
// a derived override); node protection above 0 tells them not to.
class TStContainer {
public:
    // Sets the node class and installs, as Compare, a routine that raises EStContainerError with the text
    // "Compare property must be set" (ErrorCode 0), so that a container that needs an order fails loudly.
    explicit TStContainer(TStNodeClass NodeClass = &StNodeCreate);
    virtual ~TStContainer();
    TStContainer(const TStContainer&) = delete;
    TStContainer& operator=(const TStContainer&) = delete;

    // The class name the stream form stores ("TStBits", "TtaBits").
    virtual QString ClassName() const = 0;

    virtual void Clear() = 0;
    // The compare event when assigned, else Compare when assigned, else 0.
    virtual int DoCompare(const void* Data1, const void* Data2);
    // The dispose event, else DisposeData, else nothing.
    virtual void DoDisposeData(void* Data);
    // The load event, else LoadData, else container error 60.
    virtual void* DoLoadData(TvxFilerReader& Reader);
    // The store event, else StoreData, else container error 59.
    virtual void DoStoreData(TvxFilerWriter& Writer, void* Data);
    // DoDisposeData(P->Data()) for a node that exists.
    void DisposeNodeData(TStNode* P);

    // Opens FileName for reading and loads the container from it. Throws EStStreamError when the file
    // cannot be opened; a load failure leaves as LoadFromStream says. The file is closed in every case.
    virtual void LoadFromFile(const QString& FileName);
    // Writes the container to FileName through a temporary file that replaces FileName only when the
    // whole form was written, so a failure never leaves a half-written file. Throws EStStreamError.
    virtual void StoreToFile(const QString& FileName);
    virtual void LoadFromStream(QIODevice& S) = 0;
    virtual void StoreToStream(QIODevice& S) = 0;

    int32_t Count() const { return FCount; }

    const TCompareFunc& Compare() const { return FCompare; }
    void setCompare(TCompareFunc f) { FCompare = std::move(f); }
    const TDisposeDataProc& DisposeData() const { return FDisposeData; }
    void setDisposeData(TDisposeDataProc f) { FDisposeData = std::move(f); }
    const TLoadDataFunc& LoadData() const { return FLoadData; }
    void setLoadData(TLoadDataFunc f) { FLoadData = std::move(f); }
    const TStoreDataProc& StoreData() const { return FStoreData; }
    void setStoreData(TStoreDataProc f) { FStoreData = std::move(f); }
    const TStCompareEvent& OnCompare() const { return FOnCompare; }
    void setOnCompare(TStCompareEvent f) { FOnCompare = std::move(f); }
    const TStDisposeDataEvent& OnDisposeData() const { return FOnDisposeData; }
    void setOnDisposeData(TStDisposeDataEvent f) { FOnDisposeData = std::move(f); }
    const TStLoadDataEvent& OnLoadData() const { return FOnLoadData; }
    void setOnLoadData(TStLoadDataEvent f) { FOnLoadData = std::move(f); }
    const TStStoreDataEvent& OnStoreData() const { return FOnStoreData; }
    void setOnStoreData(TStStoreDataEvent f) { FOnStoreData = std::move(f); }

    TStNodeClass NodeClass() const { return conNodeClass; }

protected:
    TCompareFunc FCompare;
    TDisposeDataProc FDisposeData;
    TLoadDataFunc FLoadData;
    TStoreDataProc FStoreData;
    TStCompareEvent FOnCompare;
    TStDisposeDataEvent FOnDisposeData;
    TStLoadDataEvent FOnLoadData;
    TStStoreDataEvent FOnStoreData;
    TStNodeClass conNodeClass;
    // While above 0, the destructor does not clear.
    int32_t conNodeProt = 0;
    int32_t FCount = 0;
};
