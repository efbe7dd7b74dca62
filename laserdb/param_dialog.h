// The selection dialog: material and thickness, offered from what the database holds.
#pragma once
#include <string>

#include "platform/ui/dialog.h"

namespace ternwick {

class Connection;
class Recordset;

class CParamDlg : public ui::Dialog {
public:
    CParamDlg(Connection* connection, Recordset* recordset);

    bool OnInitDialog() override;
    void DoDataExchange(ui::DataExchange& dx) override;

    std::string m_material;       // edit text of the material combo
    std::string m_thicknessText;  // edit text of the thickness combo

private:
    Connection* connection_;
    Recordset* recordset_;
};

// Shows SQLite's message the way every database failure of the library is shown.
void ShowDatabaseError(const std::string& message);

}  // namespace ternwick
