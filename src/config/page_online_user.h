#pragma once
// The Online User page: the users logged in to the device (the first five
// entries of the ONLINE section), read again on "Info \nRefresh".
#include <QString>
#include <string>

#include "config/property_page.h"
#include "kernel/session/request_worker.h"
#include "kernel/types.h"

class QTreeWidget;

enum OnlineUserPageIds : int { IDC_ONLINE_REFRESH = 1311, IDC_ONLINE_LIST = 1349 };

// The resolution text of an ONLINE entry (0 full, 1 half, 2 quarter picture)
// by model and video standard; "" for other values.
QString OnlineResolutionText(const std::string& productId, bool pal, int resolution);

class COnlineUserPage : public CPropertyPage {
    Q_OBJECT
public:
    COnlineUserPage() : CPropertyPage("Online User Info", 293) {}
    void OnInitDialog() override;
    // Fetches ONLINE again beside the window's thread (the button is
    // disabled meanwhile); a failure shows 4029 and keeps the list and image.
    // Closing the sheet cancels it. False when nothing was started.
    bool OnRefresh();
    QTreeWidget* List() const;
    bool RequestOut() const { return m_requests.Busy(); }

    WORD m_wEntryCount = 0;

private:
    void FillList(bool refreshed);
    WindowRequests m_requests;
};
