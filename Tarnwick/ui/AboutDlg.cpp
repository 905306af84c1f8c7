#include "AboutDlg.h"

#include <wx/artprov.h>

#include <string>

#include "HubConfig.h"
#include "Resources.h"

CAboutDlg::CAboutDlg(wxWindow *parent)
    : wxDialog(parent, 100, wxString::FromUTF8(res::kAboutTitle), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE) {
  char version[100];
  GetModuleVersionString(version);
  wxBoxSizer *top = new wxBoxSizer(wxVERTICAL);
  wxBoxSizer *row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(new wxStaticBitmap(this, wxID_ANY, wxArtProvider::GetBitmap(wxART_INFORMATION, wxART_MESSAGE_BOX)), 0,
           wxALL, 10);
  wxBoxSizer *texts = new wxBoxSizer(wxVERTICAL);
  texts->Add(new wxStaticText(this, 1001, wxString::FromUTF8(AboutVersionText(version))), 0, wxBOTTOM, 6);
  texts->Add(new wxStaticText(this, wxID_ANY, "Copyright (C) Tarnwick"), 0);
  row->Add(texts, 1, wxALL | wxALIGN_CENTER_VERTICAL, 10);
  top->Add(row, 1, wxEXPAND);
  // The standard OK button ends ShowModal with wxID_OK.
  top->Add(CreateButtonSizer(wxOK), 0, wxALL | wxALIGN_RIGHT, 10);
  SetSizerAndFit(top);
  CentreOnParent();
}
