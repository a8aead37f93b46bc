/*
 * Turns text into words for a full-text index and moves cached words into the words table. Text
 * goes from ProcessString through ProcessPChar and ProcessWord, which passes accepted words to
 * HandleWord; cached entries go through Iterate to saveCachedWord, which edits or inserts a table
 * entry. SetState notifies the attached links, bits and cache, and the words link answers by
 * having the read engine load the index properties. The work buffer carries compressed images in
 * both directions, and a flush must come before the reset of the objects it writes through.
 */
#include "engine/vxBase.h"

#include "engine/vxErrors.h"
#include "engine/vxFiler.h"
#include "engine/vxUtils.h"
#include "support/CSLog.h"

#include <QBuffer>
#include <QLocale>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <typeinfo>

namespace {

// As a segment size this keeps distances from 0 to 2147483646 in segment 0, with the offset equal
// to the distance.
constexpr int32_t kNotSegmented = 2147483647;
// The largest int32_t that is a multiple of 16, so rounding an accepted size up cannot overflow.
constexpr int32_t kMaxSegmentSize = 0x7FFFFFF0;
constexpr int32_t kMaxScannedWordLen = 40;

// Index counts 32-bit integers, not bytes: index 1 reads byte offset 4. The memcpy keeps the
// access valid whatever the alignment of the data.
int32_t readInt32(const void* data, int index) {
    int32_t v = 0;
    std::memcpy(&v, static_cast<const char*>(data) + 4 * index, sizeof v);
    return v;
}

void writeInt32(void* data, int index, int32_t v) {
    std::memcpy(static_cast<char*>(data) + 4 * index, &v, sizeof v);
}

// A line without '=' is a name as a whole; otherwise the first '=' ends the name.
QString paramName(const QString& line) {
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    return eq < 0 ? line : line.left(eq);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// TvxBase

TvxBase::TvxBase(QObject* AOwner)
    : QObject(AOwner), FStateFilter{TEngineState::esMake, TEngineState::esUpdate, TEngineState::esSearch} {}

// Not announced here: by now the derived parts are gone and nothing may be flushed through them.
TvxBase::~TvxBase() = default;

void TvxBase::announceRemoval() {
    if (m_removalAnnounced) return;
    // Set before the signal goes out, so that a second call made from a slot returns at once.
    m_removalAnnounced = true;
    emit removing(this);
}

// The first matching line wins, and later duplicates are not looked at. The value starts after the
// first '=', so "Collate=a=b" gives "a=b".
QString TvxBase::ParamValue(const QString& Name) const {
    for (const QString& line : FParams) {
        if (paramName(line).compare(Name, Qt::CaseInsensitive) == 0) {
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            return eq < 0 ? QString() : line.mid(eq + 1);
        }
    }
    return QString();
}

// Changes the first matching line, the one ParamValue reads, and rewrites its name in the spelling
// of the caller. Removing a name that is absent leaves the list as it is.
void TvxBase::SetParamValue(const QString& Name, const QString& Value) {
    for (qsizetype i = 0; i < FParams.size(); ++i) {
        if (paramName(FParams[i]).compare(Name, Qt::CaseInsensitive) == 0) {
            if (Value.isEmpty()) {
                FParams.removeAt(i);
            } else {
                FParams[i] = Name + QLatin1Char('=') + Value;
            }
            return;
        }
    }
    if (!Value.isEmpty()) FParams.append(Name + QLatin1Char('=') + Value);
}

// Default stands in for a missing or blank value only: "yes" gives false even when Default is
// true.
bool TvxBase::ParamAsBoolean(const QString& Name, bool Default) const {
    const QString v = QLocale::system().toUpper(ParamValue(Name).trimmed());
    if (v.isEmpty()) return Default;
    return v == QLatin1String("1") || v == QLatin1String("T") || v == QLatin1String("TRUE");
}

void TvxBase::SetBufferSize(int32_t Size) {
    // A Size of 20 gives a buffer of 32 bytes, and a following request for 25 finds the same
    // length and keeps it.
    const qsizetype wanted = Size > 0 ? static_cast<qsizetype>(RoundUp16(Size)) : 0;
    if (FBuffer.size() == wanted) return;
    if (wanted == 0) {
        FBuffer.clear();
    } else {
        FBuffer.resize(wanted);
    }
}

// ---------------------------------------------------------------------------------------------------------
// TvxEngine

const QString TvxEngine::kDefaultWordDelims = QStringLiteral("<<< ,.;:?![]{}()<>/+-*=\\|_&#%$@^^~`\"'^M^J^I");

TvxEngine::TvxEngine(QObject* AOwner)
    : TvxBase(AOwner),
      FLikeness(&LikenessCode),
      FUpperCase(&UpperCaseBuffer),
      FWordDelimsSet(std::make_unique<TtpCharSet>()) {
    // Loads the default delimiters. SetWordDelims writes through FWordDelimsSet, so the set has to
    // exist before this call.
    SetWordDelims(QString());
}

TvxEngine::~TvxEngine() {
    // Set first, so that componentRemoving and forget do nothing from here on.
    m_destroying = true;
    for (TvxBase* c : {static_cast<TvxBase*>(FBits), static_cast<TvxBase*>(FCache),
                       static_cast<TvxBase*>(FWordsLink), static_cast<TvxBase*>(FTextLink)}) {
        // Cut before the bits are deleted, because their removing and destroyed signals would
        // otherwise call back into a half-destroyed engine. It also covers attached objects that
        // are QObject children of the engine and die later, in the QObject destructor.
        if (c) disconnect(c, nullptr, this, nullptr);
    }
    FCache = nullptr;
    // When the bits are also a QObject child of the engine, deleting them here takes them off its
    // child list, so they are not deleted twice.
    delete FBits;
    FBits = nullptr;
}

void TvxEngine::attach(TvxBase* component) {
    if (!component) return;
    // Several references may point at one object; connecting once per reference is harmless because the
    // handlers look the object up among all four.
    connect(component, &TvxBase::removing, this, [this](TvxBase* c) { componentRemoving(c); });
    // Covers a class that never announces its removal. By the time this signal comes the object is
    // reduced to a QObject, so forget compares its address and calls nothing on it.
    connect(component, &QObject::destroyed, this, [this](QObject* c) { forget(c); });
}

// Expects the role's pointer to have been overwritten already: it looks for the component among
// the four current references and keeps the connections if it finds it there.
void TvxEngine::detach(TvxBase* component) {
    if (!component) return;
    if (component == FBits || component == FCache || component == FWordsLink || component == FTextLink) {
        return;  // still referenced in another role
    }
    disconnect(component, nullptr, this, nullptr);
}

void TvxEngine::SetBits(TvxBaseBits* Value) {
    if (Value == FBits) return;
    TvxBase* old = FBits;
    // Stored before detach, which would otherwise still find the old object in this role and leave
    // it connected. The other three setters keep the same order.
    FBits = Value;
    detach(old);
    attach(Value);
}

void TvxEngine::SetCache(TvxBaseCache* Value) {
    if (Value == FCache) return;
    TvxBase* old = FCache;
    FCache = Value;
    detach(old);
    attach(Value);
}

void TvxEngine::SetWordsLink(TvxWordsLink* Value) {
    if (Value == FWordsLink) return;
    TvxBase* old = FWordsLink;
    FWordsLink = Value;
    detach(old);
    attach(Value);
}

void TvxEngine::SetTextLink(TvxTextLink* Value) {
    if (Value == FTextLink) return;
    TvxBase* old = FTextLink;
    FTextLink = Value;
    detach(old);
    attach(Value);
}

// Runs while the leaving object is still usable, whichever of the four it is. The flush has to
// precede forget, since it works through the very pointers that forget clears.
void TvxEngine::componentRemoving(TvxBase* component) {
    if (m_destroying) return;
    if (FCache && FBits && FWordsLink) {
        // The removal runs from a destructor: a failing flush is logged, never thrown out of it.
        try {
            // Active() is asked inside the try block, because this call to the link may throw as
            // well.
            if (FWordsLink->Active()) flushCachePass();
        } catch (const std::exception& e) {
            CSLogException(CSSender(this), QStringLiteral("Notification"), e);
        }
    }
    forget(component);
}

// Clears the reference without deleting the object, as it is already being destroyed. A pointer
// that matches no role is ignored.
void TvxEngine::forget(QObject* component) {
    if (m_destroying || !component) return;
    if (component == FBits) {
        FBits = nullptr;
    } else if (component == FCache) {
        FCache = nullptr;
    } else if (component == FWordsLink) {
        FWordsLink = nullptr;
    } else if (component == FTextLink) {
        FTextLink = nullptr;
    }
}

void TvxEngine::SetUpperCase(TUpperProc Value) {
    if (Value) FUpperCase = Value;
}

void TvxEngine::SetSegmentSize(int32_t Value) {
    const bool segmented = Value >= 1 && Value <= kMaxSegmentSize;
    // A Value of 1000 becomes 1008; 0 or a negative one turns segmentation off.
    FSegmentSize = segmented ? static_cast<int32_t>(RoundUp16(Value)) : kNotSegmented;
    if (FWordsLink) FWordsLink->SetSegmented(segmented);
}

void TvxEngine::SetMinWordLen(int32_t Value) {
    if (Value > 0) FMinWordLen = Value;
}

void TvxEngine::SetState(TEngineStates Value) {
    const TEngineStates Old = FState;
    if (Value == Old) return;
    // Copied once, so that a handler that changes the filter does not affect the transition in
    // progress.
    const TEngineStates Filter = FStateFilter;
    // Its destructor stores the new state on every way out, including an exception from a handler.
    struct StoreOnExit {
        TvxEngine* engine;
        TEngineStates value;
        ~StoreOnExit() { engine->FState = value; }
    } store{this, Value};
    // With the default filter, going from {esMake, esWriting} to {esUpdate} enters esUpdate and
    // leaves esMake; esWriting is filtered out and triggers no call.
    const TEngineStates entered = (Value - Old) * Filter;
    const TEngineStates left = (Old - Value) * Filter;
    for (int s = 0; s < kEngineStateCount; ++s) {
        const auto state = static_cast<TEngineState>(s);
        if (entered.contains(state)) BeforeState(this, state);
    }
    for (int s = 0; s < kEngineStateCount; ++s) {
        const auto state = static_cast<TEngineState>(s);
        if (left.contains(state)) AfterState(this, state);
    }
    // The new state is passed as an argument because State() still returns the old one at this
    // point. This event comes even when the filter let no state through.
    if (OnStateChange) OnStateChange(this, Value);
}

QString TvxEngine::WordDelims() const {
    return FWordDelims.isEmpty() ? kDefaultWordDelims : CaretEncode(FWordDelims);
}

void TvxEngine::SetWordDelims(const QString& Value) {
    const QString coded = Value.isEmpty() ? kDefaultWordDelims : Value;
    // FWordDelims keeps the decoded text, which WordDelims encodes again on reading.
    FWordDelims = CaretDecode(coded);
    // SetString clears the set, so the two code ranges below have to be added after it.
    FWordDelimsSet->SetString(FWordDelims);
    // The markers are looked for in the coded text. The codes they add go into the set alone and
    // are not appended to FWordDelims.
    if (coded.contains(QLatin1String("<<<"))) {
        TAnsiCharSet controls;
        for (int c = 0; c < 32; ++c) controls.set(static_cast<size_t>(c));
        FWordDelimsSet->AddCharSet(controls);
    }
    if (coded.contains(QLatin1String(">>>"))) {
        TAnsiCharSet high;
        for (int c = 128; c < 256; ++c) high.set(static_cast<size_t>(c));
        FWordDelimsSet->AddCharSet(high);
    }
}

bool TvxEngine::AcceptWord(const QString& InWord) { return OnAcceptWord ? OnAcceptWord(this, InWord) : true; }

void TvxEngine::SetLocation(int32_t Value) {
    if (Value == FLocation) return;
    const int64_t minIndex = FTextLink ? FTextLink->MinIndex() : 0;
    // Computed in 64 bits, because the difference of two int32_t values may not fit in 32.
    const int64_t r = static_cast<int64_t>(Value) - minIndex;
    const int64_t segment = r / FSegmentSize;
    SetSegment(static_cast<int32_t>(segment));
    // With a minimum index of 1 and a segment size of 1008, location 2500 gives distance 2499,
    // segment 2 and offset 483. Division rounds towards zero, so a distance of -5 gives segment 0
    // and offset -5, which SetOffset rejects.
    const int64_t offset = r - segment * FSegmentSize;
    SetOffset(static_cast<int32_t>(offset));
    // Stored last, so that a rejected offset leaves the old location in place and the same value
    // can be tried again.
    FLocation = Value;
}

void TvxEngine::SetOffset(int32_t Value) {
    if (Value < 0) VxRaiseError(kVxErrInvalidParameter);
    FOffset = Value;
}

void TvxEngine::SetSegment(int32_t Value) { FSegment = Value; }

// Adds esAbort to the current states instead of replacing them. The default filter does not
// contain it, so the attached objects are not notified, but OnStateChange is called.
void TvxEngine::Abort() { SetState(FState + TEngineStates{TEngineState::esAbort}); }

void TvxEngine::ProcessWord(const QString& InWord, bool ApplyUpperCase) {
    Q_UNUSED(ApplyUpperCase);
    if (Aborted() || !FWordsLink) return;
    QString word = InWord;  // shared until a control character forces a copy
    const auto isControl = [](QChar c) { return c.category() == QChar::Other_Control; };
    if (std::any_of(InWord.cbegin(), InWord.cend(), isControl)) word.removeIf(isControl);
    const int32_t maxLen = FWordsLink->MaxWordLen();
    // The lower bound turns a negative limit from the link into an empty word.
    if (word.size() > maxLen) word.truncate(std::max(0, maxLen));
    if (word.size() >= FMinWordLen && AcceptWord(word)) HandleWord(word);
    // The pair is built even when this word was too short or was not accepted, and its key goes to
    // HandleWord without those two checks. The word itself is handled before the pair.
    if (FFastPhrase) {
        if (!FLastWord.isEmpty()) HandleWord(PhraseKey(FLastWord, word, maxLen));
        // An empty word stored here breaks the chain: the next word then forms no pair.
        FLastWord = word;
    }
}

// "RED" and "HOUSE" give ".REDHOUSE.", 10 characters. With a limit of 8 the take is 8 / 2 - 1 = 3,
// and the key is ".REDHOU.", exactly 8 characters.
QString TvxEngine::PhraseKey(const QString& Previous, const QString& Word, int32_t MaxWordLen) {
    const QLatin1Char dot('.');
    // The longer length serves both words, since left() returns a shorter text whole.
    qsizetype take = std::max(Previous.size(), Word.size());
    if (static_cast<int64_t>(MaxWordLen) < static_cast<int64_t>(Previous.size()) + Word.size() + 2) {
        take = std::max(0, MaxWordLen / 2 - 1);
    }
    QString key;
    key.reserve(2 + 2 * take);
    key.append(dot);
    key.append(QStringView(Previous).left(take));
    key.append(QStringView(Word).left(take));
    key.append(dot);
    return key;
}

// Makes the next word start a new chain, so that no phrase pair spans the break.
void TvxEngine::ResetProximity() { FLastWord.clear(); }

// The cache and the bits are told before the two links, whereas BeforeState leaves them for last.
// Each object's own filter decides whether it hears of the state, after the engine's filter in
// SetState.
void TvxEngine::AfterState(TvxEngine* Engine, TEngineState AState) {
    Q_UNUSED(Engine);
    if (FCache && FCache->StateFilter().contains(AState)) FCache->AfterState(this, AState);
    if (FBits && FBits->StateFilter().contains(AState)) FBits->AfterState(this, AState);
    if (FWordsLink && FWordsLink->StateFilter().contains(AState)) FWordsLink->AfterState(this, AState);
    if (FTextLink && FTextLink->StateFilter().contains(AState)) FTextLink->AfterState(this, AState);
}

void TvxEngine::BeforeState(TvxEngine* Engine, TEngineState AState) {
    Q_UNUSED(Engine);
    if (FWordsLink && FWordsLink->StateFilter().contains(AState)) FWordsLink->BeforeState(this, AState);
    if (FTextLink && FTextLink->StateFilter().contains(AState)) FTextLink->BeforeState(this, AState);
    if (FBits && FBits->StateFilter().contains(AState)) FBits->BeforeState(this, AState);
    if (FCache && FCache->StateFilter().contains(AState)) FCache->BeforeState(this, AState);
    // Sized here once for the worst case, so that storing a word never allocates.
    if (FBits) SetBufferSize(FBits->CompressBufferSize());
}

void TvxEngine::Reset() {
    TvxBase::Reset();
    if (FBits) FBits->Reset();
    if (FCache) FCache->Reset();
    if (FTextLink) FTextLink->Reset();
    if (FWordsLink) FWordsLink->Reset();
}

void TvxEngine::ProcessList(const QStringList& List, bool Parse) {
    for (const QString& line : List) {
        if (Parse) {
            ProcessString(line);
        } else {
            ProcessWord(line, true);
        }
    }
}

void TvxEngine::ProcessString(const QString& S) {
    if (S.isEmpty()) return;
    ProcessPChar(reinterpret_cast<const char16_t*>(S.utf16()), static_cast<uint32_t>(S.size()));
}

void TvxEngine::ProcessPChar(const char16_t* S, uint32_t Len) {
    if (!S || Len == 0) return;
    // A deep copy, so the upper-casing does not touch the caller's text. It has to outlive p,
    // which points into it throughout both loops.
    QString text(reinterpret_cast<const QChar*>(S), static_cast<qsizetype>(Len));
    vxLocaleUpperCaseBuffer(reinterpret_cast<char16_t*>(text.data()), text.size());
    const char16_t* p = reinterpret_cast<const char16_t*>(text.utf16());
    uint32_t remaining = Len;
    if (OnParseWord) {
        while (remaining > 0) {
            const uint32_t before = remaining;
            // The event moves p and remaining itself; the loop relies on remaining to see
            // progress.
            const QString word = OnParseWord(this, p, remaining, false);
            if (remaining >= before) {
                // A splitter that consumes nothing would loop for ever.
                CSProgrammerError(
                    QStringLiteral("OnParseWord consumed nothing; the rest of the text is skipped"));
                return;
            }
            ProcessWord(word, false);
        }
        return;
    }
    while (remaining > 0) {
        ProcessWord(ScanWord(p, remaining, kMaxScannedWordLen, *FWordDelimsSet), false);
    }
}

void TvxEngine::WritePropertiesTo(TvxFilerWriter& Writer, int32_t StreamVersion) {
    Writer.WriteInteger(StreamVersion);
    // A placeholder that ReadProperties reads and discards, as is the boolean after the
    // delimiters. Both have to stay, or the values behind them would be read from the wrong place.
    Writer.WriteInteger(0);
    if (FTextLink) FTextLink->WriteStream(this, Writer);
    if (FWordsLink) FWordsLink->WriteStream(this, Writer);
    Writer.WriteInteger(FMinWordLen);
    Writer.WriteListBegin();
    for (const QString& w : FOmitList) Writer.WriteString(w);
    Writer.WriteListEnd();
    Writer.WriteInteger(FSegmentSize);
    Writer.WriteString(WordDelims());
    Writer.WriteBoolean(false);
    // The version decides whether a field is present, so this limit and the next must match those
    // in ReadProperties.
    if (StreamVersion >= 2040) Writer.WriteBoolean(FFastPhrase);
    if (StreamVersion >= 4037) Writer.WriteBoolean(FInternational);
}

QString TvxEngine::byteBitsText(const void* P) {
    if (!P) return QString();
    const auto b = *static_cast<const uint8_t*>(P);
    QString out;
    // The value 5 gives "10100000", the reverse of the usual written order.
    for (int i = 0; i < 8; ++i) out.append((b >> i) & 1 ? QLatin1Char('1') : QLatin1Char('0'));
    return out;
}

QString TvxEngine::bufferText(const void* P, int32_t Size) {
    if (!P) return QStringLiteral(" nil ");
    const auto* b = static_cast<const uint8_t*>(P);
    QString out;
    for (int32_t i = 0; i < Size; ++i) {
        // The bytes 1 and 255 give " 1  255 ", with two spaces between the numbers.
        out.append(QLatin1Char(' ') + QString::number(b[i]) + QLatin1Char(' '));
    }
    return out;
}

void TvxEngine::CSSendByte(const QString& Caption, const void* P) {
    CodeSite().Send(Caption, byteBitsText(P));
}

void TvxEngine::CSSendBuffer(const QString& Caption, const void* P, int32_t Size) {
    CodeSite().Send(Caption, bufferText(P, Size));
}

// Storing cached words -------------------------------------------------------------------------------------

bool TvxEngine::hasCacheToSave() {
    if (!FCache || FCache->Count() == 0) return false;
    // Checked before the first entry is touched, so that nothing leaves the cache unsaved.
    if (!FWordsLink) VxRaiseError(kVxErrWordsLinkNotAssigned);
    if (!FBits) VxRaiseError(kVxErrInvalidParameter);
    return true;
}

void TvxEngine::storeData(void* Data) {
    // A negative second integer marks data that is already compressed, which is saved directly
    // without passing through the work buffer.
    if (readInt32(Data, 1) < 0) {
        FWordsLink->SaveData(Data);
        return;
    }
    if (!FBits) VxRaiseError(kVxErrInvalidParameter);
    const int32_t needed = FBits->CompressBufferSize();
    // BeforeState normally has sized the buffer; this covers a flush that runs without such a
    // state change, or bits that need more room since.
    if (FBuffer.size() < needed) SetBufferSize(needed);
    FBits->Compress(Data, bufferData());
    FWordsLink->SaveData(FBuffer.constData());
}

void TvxEngine::insertWord(const QString& InWord, void* Data) {
    // The cache entry is released by the caller, once, after its counter is negated.
    if ((FState.contains(TEngineState::esWriting) && Aborted()) || !Data) return;
    // Opens the new entry; the fields and the data are then filled in, and Post at the end
    // completes it.
    FWordsLink->Insert();
    // Falls back to LikenessCode when SetLikeness was given a null pointer.
    FWordsLink->SetLike(FLikeness ? FLikeness(InWord) : LikenessCode(InWord));
    FWordsLink->SetSegment(FSegment);
    FWordsLink->SetWord(InWord);
    // Reads the word back to notice a table that holds it differently. The difference is logged,
    // and the entry is still posted.
    if (FWordsLink->GetWord() != InWord) {
        CodeSite().SendError(QStringLiteral("iPost: unable to set WordsLink.Word to InWord=") + InWord);
    }
    storeData(Data);
    try {
        FWordsLink->Post();
    } catch (const std::exception& e) {
        CodeSite().SendWarning(QStringLiteral("iPost: Segment=") + QString::number(FSegment));
        CodeSite().SendWarning(QStringLiteral("iPost: InWord=") + InWord);
        if (FTextLink) {
            CodeSite().SendWarning(FTextLink->objectName() + QStringLiteral(".Location=") +
                                   QString::number(FTextLink->Location()));
            CodeSite().SendWarning(FTextLink->objectName() + QStringLiteral(".IndexRange=") +
                                   QString::number(FTextLink->IndexRange()));
        }
        CodeSite().SendException(e);
        // Passed on so that saveCachedWord does not go on to negate the counter of an entry that
        // was not posted.
        throw;
    }
}

bool TvxEngine::saveCachedWord(const QString& InWord, void* Data) {
    if (!Data) return true;
    if (!FWordsLink) VxRaiseError(kVxErrWordsLinkNotAssigned);
    // The lookup uses word and segment together, so in a segmented index one word has an entry per
    // segment. ReadOnly is false because the entry found is edited next.
    if (FWordsLink->GotoWord(InWord, FSegment, false)) {
        FWordsLink->Edit();
        storeData(Data);
        // The link decides whether an edit needs a Post here; a new entry is posted within
        // insertWord.
        if (FWordsLink->sqUpdate()) FWordsLink->Post();
    } else {
        insertWord(InWord, Data);
    }
    // Marks the entry as stored but keeps the size of its counter: 7 becomes -7. This writes into
    // Data, so it has to happen before the callers free the memory.
    writeInt32(Data, 0, -readInt32(Data, 0));
    return true;
}

// Leaves Delete alone, because the flush has Iterate clear the whole cache. If the save throws,
// the memory is not freed.
bool TvxEngine::saveEntry(const QString& InWord, void* Data, bool& Delete) {
    Q_UNUSED(Delete);
    if (!Data) return true;
    const bool saved = saveCachedWord(InWord, Data);
    if (saved) FCache->FreeMemory(Data);
    return saved;
}

bool TvxEngine::purgeEntry(const QString& InWord, void* Data, bool& Delete) {
    if (!Data) return true;
    // The sign only tells whether the entry was stored, so sizes are compared: with a purge limit
    // of 100, counters of 40 and -40 are purged and 101 stays. Widening to 64 bits keeps the
    // absolute value of the lowest int32_t representable.
    if (std::llabs(static_cast<long long>(readInt32(Data, 0))) > FCache->PurgeCounter()) return true;
    const bool saved = saveCachedWord(InWord, Data);
    FCache->FreeMemory(Data);
    // Makes the cache drop this entry, whose memory has just been freed.
    Delete = true;
    return saved;
}

void TvxEngine::flushCachePass() {
    // FreeData is false because saveEntry frees each entry itself; ClearCache is true because no
    // entry is usable afterwards.
    FCache->Iterate([this](const QString& w, void* d, bool& del) { return saveEntry(w, d, del); }, false,
                    true);
}

// ---------------------------------------------------------------------------------------------------------
// TvxReadEngine

TvxReadEngine::TvxReadEngine(QObject* AOwner) : TvxEngine(AOwner) {}

void TvxReadEngine::BeforeState(TvxEngine* Engine, TEngineState AState) {
    TvxEngine::BeforeState(Engine, AState);
}

void TvxReadEngine::Reset() {
    // Has to come first: the inherited reset sets the capacity of the bits to 0 and resets the
    // cache and the words link, which the flush still needs.
    FlushCache();
    TvxEngine::Reset();
}

void TvxReadEngine::FlushCache() {
    if (hasCacheToSave()) flushCachePass();
}

void TvxReadEngine::PurgeCache() {
    if (!hasCacheToSave()) return;
    // Here ClearCache is false as well, so entries above the limit stay; the others leave one by
    // one through Delete.
    FCache->Iterate([this](const QString& w, void* d, bool& del) { return purgeEntry(w, d, del); }, false,
                    false);
}

void TvxReadEngine::ReadProperties() {
    // Both links are needed because each reads its own part of the stream. An initialised words
    // link means the properties were loaded already.
    if (!FTextLink || !FWordsLink || FWordsLink->Initialized()) return;
    QByteArray data;
    QBuffer stream(&data);
    stream.open(QIODevice::ReadWrite);
    FWordsLink->ReadProperties(stream);
    // The link has written into the buffer, so reading has to start again from the beginning.
    stream.seek(0);
    // Without stored properties the engine keeps its current settings.
    if (stream.size() == 0) return;
    TvxFilerReader reader(stream);
    FStreamVersion = reader.ReadInteger();
    reader.ReadInteger();
    FTextLink->ReadStream(this, reader);
    FWordsLink->ReadStream(this, reader);
    // The setters apply their usual checks to stored values: a length of 0 or less leaves the
    // current one.
    SetMinWordLen(reader.ReadInteger());
    FOmitList.clear();
    reader.ReadListBegin();
    while (!reader.EndOfList()) FOmitList.append(reader.ReadString());
    reader.ReadListEnd();
    // Also tells the words link whether it is segmented, which ReadBits depends on. A stored
    // 2147483647 lies above the limit and comes back as not segmented.
    SetSegmentSize(reader.ReadInteger());
    SetWordDelims(reader.ReadString());
    reader.ReadBoolean();
    if (FStreamVersion >= 2040) FFastPhrase = reader.ReadBoolean();
    if (FStreamVersion >= 4037) {
        FInternational = reader.ReadBoolean();
        if (FInternational)
            CodeSite().SendWarning(QStringLiteral("FInternational=True as loaded from WORDS table."));
    }
}

void TvxReadEngine::ReadBits() {
    if (!FWordsLink) VxRaiseError(kVxErrWordsLinkNotAssigned);
    if (!FBits) VxRaiseError(kVxErrInvalidParameter);
    const int32_t size = FBits->CompressBufferSize();
    if (FBuffer.size() < size) SetBufferSize(size);
    if (!FWordsLink->Segmented()) {
        FWordsLink->ReadData(bufferData(), size);
        FBits->Decompress(FBuffer.constData(), 0, 0);
        return;
    }
    // Cleared once before the loop, so that each segment adds to the same bit set.
    FBits->Clear();
    // Kept before the cursor moves, to recognise where the entries of this word end.
    const QString word = FWordsLink->GetWord();
    do {
        FWordsLink->ReadData(bufferData(), size);
        FBits->Decompress(FBuffer.constData(), FWordsLink->GetSegment(), FSegmentSize);
        // The loop leaves the cursor behind the last entry of the word, so a caller that needs the
        // word again has to reposition it. Entries of one word must follow each other in the
        // current order.
        FWordsLink->Next();
    } while (!FWordsLink->Eof() && FWordsLink->GetWord() == word);
}

// ---------------------------------------------------------------------------------------------------------
// Links, bits and cache

void TvxTextLink::SetIndexRange(int32_t InMin, int32_t InMax) {
    FMinIndex = InMin;
    FMaxIndex = InMax;
}

void TvxTextLink::Reset() {
    ResetCounters();
    TvxBase::Reset();
}

// With orNone there is no key, and the text is empty.
QString TvxWordsLink::OrderText() {
    switch (FOrder) {
        case TOrder::orWord:
            return GetWord();
        case TOrder::orLike:
            return GetLike();
        case TOrder::orReverse:
            return GetReverse();
        case TOrder::orNone:
            break;
    }
    return QString();
}

void TvxWordsLink::ResetCounters() {
    FBlobBytesRead = 0;
    FBlobBytesWritten = 0;
    FDeleteCounter = 0;
    FEditCounter = 0;
    FInsertCounter = 0;
    FReadCounter = 0;
}

void TvxWordsLink::BeforeState(TvxEngine* Engine, TEngineState AState) {
    // A new index starts its statistics at zero, while update and search need the stored
    // properties before any word is looked up.
    if (AState == TEngineState::esMake) {
        ResetCounters();
    } else if ((AState == TEngineState::esUpdate || AState == TEngineState::esSearch) && !FInitialized) {
        auto* reader = dynamic_cast<TvxReadEngine*>(Engine);
        if (!reader) throw std::bad_cast();
        reader->ReadProperties();
    }
}

void TvxWordsLink::Reset() {
    ResetCounters();
    SetOrder(TOrder::orNone);
    // Makes the next update or search state load the properties again.
    FInitialized = false;
    TvxBase::Reset();
}

void TvxBaseBits::Reset() {
    SetCapacity(0);
    TvxBase::Reset();
}

void TvxBaseCache::SetMemoryLimit(int32_t Value) {
    // 512 is taken as KiB and stored as 524288 bytes, while 2097152 is stored unchanged and reads
    // back as 2048. The largest KiB value, 1048575, gives 1073740800 bytes and still fits in 32
    // bits.
    if (Value > 1048575) {
        FMemoryLimit = Value;
    } else {
        FMemoryLimit = std::max(0, Value) * 1024;
    }
}

void TvxBaseCache::BeforeState(TvxEngine* Engine, TEngineState AState) {
    Q_UNUSED(Engine);
    if (AState == TEngineState::esMake) {
        // Cleared here and not in ResetCounters, so Reset leaves FCounter as it is.
        FCounter = 0;
        ResetCounters();
    }
}

void TvxBaseCache::Reset() {
    ResetCounters();
    TvxBase::Reset();
}

void TvxBaseCache::ResetCounters() {
    FDeleteCounter = 0;
    FEditCounter = 0;
    FInsertCounter = 0;
}
