// Selection dialog 19000: both combos filled from 材料和厚度选择, one entry per new prefix.
#include "laserdb/param_dialog.h"

#include <cctype>

#include "laserdb/recordset.h"
#include "platform/ui/msgbox.h"
#include "resources/companions.h"

namespace ternwick {

namespace {

// Three-way result: negative, 0 or positive as a sorts before, with or after b. Bytes are compared
// as text, so "10" comes before "2"; when one string begins the other, the shorter comes first
// ("1" before "1.5").
int CompareNoCase(const std::string& a, const std::string& b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        int x = std::tolower(static_cast<unsigned char>(a[i])), y = std::tolower(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// The combo box's own prefix search: an entry that begins with text, case-insensitive.
bool HasEntryWithPrefix(ui::Control& combo, const std::string& text) {
    for (int i = 0; i < combo.GetCount(); ++i) {
        std::string item = combo.GetLBText(i);
        // The size test keeps a shorter entry from matching: entry "1" does not count as present
        // for text "1.5".
        if (item.size() >= text.size() && CompareNoCase(item.substr(0, text.size()), text) == 0) return true;
    }
    return false;
}

// Both combos are sorted.
void AddSorted(ui::Control& combo, const std::string& text) {
    // Ends at the first entry greater than text, so equal entries stay ahead of it; with no
    // greater entry, at equals the count and text goes last.
    int at = 0;
    while (at < combo.GetCount() && CompareNoCase(combo.GetLBText(at), text) <= 0) ++at;
    combo.InsertString(at, text);
}

}  // namespace

void ShowDatabaseError(const std::string& message) { ui::MessageBox(message); }

// Both pointers are borrowed and must outlive the dialog; the recordset is the caller's own, and
// filling the combos replaces whatever it had open.
CParamDlg::CParamDlg(Connection* connection, Recordset* recordset)
    : ui::Dialog(res::kDlgLaserParam), connection_(connection), recordset_(recordset) {}

void CParamDlg::DoDataExchange(ui::DataExchange& dx) {
    ui::DDX_CBString(dx, res::kIdParamMaterial, m_material);
    ui::DDX_CBString(dx, res::kIdParamThickness, m_thicknessText);
}

bool CParamDlg::OnInitDialog() {
    ui::Dialog::OnInitDialog();
    // On this or a failed query the dialog still opens, with its combos left unfilled.
    if (!connection_ || !recordset_) {
        ShowDatabaseError("not connected");
        return true;
    }
    if (!recordset_->Open("SELECT * FROM 材料和厚度选择", *connection_)) {
        ShowDatabaseError(recordset_->Error());
        return true;
    }
    ui::Control& materials = GetDlgItem(res::kIdParamMaterial);
    ui::Control& thicknesses = GetDlgItem(res::kIdParamThickness);
    // The first IsEOF call fetches the first row, so no MoveNext is needed before the loop.
    for (; !recordset_->IsEOF(); recordset_->MoveNext()) {
        std::string material = recordset_->GetText("材料");
        std::string thickness = recordset_->GetText("厚度");
        if (!HasEntryWithPrefix(materials, material)) AddSorted(materials, material);
        if (!HasEntryWithPrefix(thicknesses, thickness)) AddSorted(thicknesses, thickness);
    }
    // A failed fetch ends the loop just as the last row does; only the error text tells them
    // apart. Entries added before the failure stay in the combos.
    std::string error = recordset_->Error();
    recordset_->Close();
    if (!error.empty()) ShowDatabaseError(error);
    return true;
}

}  // namespace ternwick
