#pragma once
// CFECFileDialog: the file dialog Vantor picks file lists with. The dialog layer hands a selection of any size
// back whole and in order, so no buffers of its own are needed; the start-position / next-path iteration of
// CFileDialog serves as it is.
//
//   CFECFileDialog dialog(TRUE, nullptr, nullptr, OFN_FILEMUSTEXIST | OFN_ALLOWMULTISELECT, FileListFilter, this);
//   if (dialog.DoModal() == IDOK)
//       for (POSITION p = dialog.GetStartPosition(); p;) LoadFileList(dialog.GetNextPathName(p));

#include "platform/ui/FileDialog.h"

namespace brelam::kova
{

inline constexpr const char* FileListFilter = "File Lists (*.fti)|*.fti|All Files (*.*)|*.*||";

class CFECFileDialog : public CFileDialog
{
public:
    using CFileDialog::CFileDialog;
};

} // namespace brelam::kova
