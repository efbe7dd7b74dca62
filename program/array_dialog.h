// The array dialog (resource 130): distances, counts, order, path, end and the ring array.
#pragma once
#include "platform/ui/dialog.h"
#include "program/checker.h"

class CArrayCutDlg : public ui::Dialog {
public:
    static constexpr int kTemplate = 130;
    explicit CArrayCutDlg(ui::Window* parent = nullptr);
    void DoDataExchange(ui::DataExchange& dx) override;
    bool OnInitDialog() override;

    // Check box 1458: flips the ring member and enables the ring's edits or the grid's.
    void OnRingArray();

    double m_distX = 0;       // mm, edit 1001
    double m_distY = 0;       // mm, edit 1002
    int m_countX = 0;         // edit 1003
    int m_countY = 0;         // edit 1004
    int m_orderX = -1;        // radios 1360/1361, -1 none chosen
    int m_orderY = -1;        // radios 1362/1363
    int m_pathMode = -1;      // radios 1364/1365: zigzag, sawtooth
    int m_endMode = -1;       // radios 1366/1367: return to the start, stay
    int m_ringCount = 0;      // edit 1005
    int m_ring = 0;           // check 1458
    float m_ringCenterX = 0;  // mm, edit 1006
    float m_ringCenterY = 0;  // mm, edit 1007

    // What OK holds the array to, set by the command before DoModal: where the program's points
    // lie, and the lines each copy and the array's end write. OK refuses, naming the field, an
    // array that would take a copy past the reach or write more lines than a program holds.
    // Without lines (0) nothing of it is checked.
    ProgramExtent m_program;
    long long m_copyLines = 0;
    long long m_endLines = 0;

private:
    void CheckArray(ui::DataExchange& dx);
};
