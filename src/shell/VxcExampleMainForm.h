// The common base of the sample programs' main windows: the two radio groups with which the user picks a
// database server type and the sample content, filled from the catalogue, the mapping of their selected
// items back to enumeration values, and a result memo with a few standard reports.
//
// Main thread only (widgets). The radio groups are owned by the parent they are placed on; the memo by
// the form.
#pragma once

#include "catalog/SampleTypes.h"

#include <QGroupBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <stdexcept>

class QAbstractButton;
class QButtonGroup;
class QGridLayout;
class QPushButton;

// A group box of radio buttons with one selected item, laid out in columns filled top to bottom.
class TRadioGroup : public QGroupBox {
    Q_OBJECT
public:
    explicit TRadioGroup(QWidget* parent = nullptr);

    int Columns() const { return m_columns; }
    void setColumns(int columns);

    const QStringList& Items() const { return m_items; }
    void setItems(const QStringList& items);
    int count() const { return m_items.size(); }

    // The selected item's index, -1 when none is selected.
    int ItemIndex() const;
    void setItemIndex(int index);
    // The selected item's text, empty when none is selected.
    QString selectedText() const;

    // The radio button of item `index` (for tests and for clicks), null when out of range.
    QAbstractButton* button(int index) const;

signals:
    void itemIndexChanged(int index);

private:
    void rebuild();

    int m_columns = 1;
    QStringList m_items;
    QButtonGroup* m_buttons;
    QGridLayout* m_grid;
};

// Raised when a selection is read from a radio group that was never created.
class EVxcExampleForm : public std::runtime_error {
public:
    explicit EVxcExampleForm(const QString& message) : std::runtime_error(message.toStdString()) {}
};

class IVxcExampleMainForm {
public:
    virtual ~IVxcExampleMainForm() = default;
    virtual bool GetFlagInit() const = 0;
    virtual TRadioGroup* GetRadioGroupEngine() const = 0;
    virtual TRadioGroup* GetRadioGroupContent() const = 0;
    virtual void SetFlagInit(bool value) = 0;
    virtual void SetRadioGroupEngine(TRadioGroup* value) = 0;
    virtual void SetRadioGroupContent(TRadioGroup* value) = 0;
    virtual TDatabaseServerType GUIDatabaseServerType() const = 0;
    virtual TDatabaseContentType GUITableContentType() const = 0;
};

class TVxcExampleMainForm : public QWidget, public IVxcExampleMainForm {
    Q_OBJECT
    Q_PROPERTY(bool FlagInit READ GetFlagInit WRITE SetFlagInit)
    Q_PROPERTY(bool AsSingleTable READ AsSingleTable)

public:
    explicit TVxcExampleMainForm(QWidget* owner = nullptr);
    ~TVxcExampleMainForm() override;

    bool GetFlagInit() const override { return FFlagInit; }
    TRadioGroup* GetRadioGroupEngine() const override { return FRadioGroupEngine; }
    TRadioGroup* GetRadioGroupContent() const override { return FRadioGroupContent; }
    void SetFlagInit(bool value) override { FFlagInit = value; }
    void SetRadioGroupEngine(TRadioGroup* value) override { FRadioGroupEngine = value; }
    void SetRadioGroupContent(TRadioGroup* value) override { FRadioGroupContent = value; }

    // Throw EVxcExampleForm "FRadioGroupEngine is nil" / "FRadioGroupContent is nil" without the group.
    TDatabaseServerType GUIDatabaseServerType() const override;
    TDatabaseContentType GUITableContentType() const override;

    TRadioGroup* RadioGroupEngine() const { return FRadioGroupEngine; }
    TRadioGroup* RadioGroupContent() const { return FRadioGroupContent; }
    QPlainTextEdit* MemoResults() const { return FMemoResults; }
    void setMemoResults(QPlainTextEdit* memo) { FMemoResults = memo; }
    bool AsSingleTable() const { return FAsSingleTable; }

    // Each builds its group once, on `parent`; a second call (or a null parent) does nothing.
    void CreateRadioGroupServerType(QWidget* parent);
    void CreateRadioGroupContentType(QWidget* parent, bool FlagAsSingleTable);

    QString EngineString(TDatabaseServerType serverType) const;
    void Report(const QString& Info, const QString& Info2 = QString());
    void ReportClear();
    void ReportDatabaseContentType();
    void ReportDatabaseServerType();
    void ReportFieldCount();
    void ReportWin3264();

    // The year that decides the default selections; the clock's year unless a test sets one (0 resets).
    static int currentYear();
    static void setCurrentYearOverride(int year);

private:
    TRadioGroup* makeRadioGroup(QWidget* parent, const QString& name, const QString& caption, int columns,
                                const QStringList& items);

    bool FFlagInit = false;
    // Guarded: a group dies with the parent it was placed on, which may go before the form.
    QPointer<TRadioGroup> FRadioGroupEngine;
    QPointer<TRadioGroup> FRadioGroupContent;
    QPointer<QPlainTextEdit> FMemoResults;
    bool FAsSingleTable = false;
};

// Routines on a radio group.
// Selects the first item whose text resolves to the type; no match leaves the selection unchanged.
// Returns whether an item matched.
bool SelectServerTypeItem(TRadioGroup* group, TDatabaseServerType serverType);
bool SelectSampleContentItem(TRadioGroup* group, TvxSampleDatabaseContentType project);
TDatabaseServerType SelectedServerType(const TRadioGroup* group);
TDatabaseContentType SelectedTableContentType(const TRadioGroup* group);
TvxSampleDatabaseContentType SelectedSampleContentType(const TRadioGroup* group);

// Puts `button` 15 pixels below the group, at left 258, and gives the window height that fits: the larger
// of the button's bottom plus 295 and one third of the screen height.
void AdjustControlTopHeight(TRadioGroup* group, QWidget* button, int& height);

// The height of the screen the program shows its windows on (0 without a screen).
int screenHeight();
