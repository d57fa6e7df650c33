#pragma once
// The pages of the configuration sheet, as the sheet sees them.
//
// Each class holds the public members the sheet's APPLY reads (after the
// page's UpdateData()) and loads them from the section images when first
// shown. The classes here are the minimal pages: a caption and the loaded
// members, no controls yet. A page developer replaces a class (same name,
// same members, same caption and dialog id) with the full page, adding its
// controls in OnInitDialog and reading them back in UpdateData().
#include <QString>

#include "config/download_file_page.h"
#include "config/event_page.h"
#include <array>
#include <string>
#include <vector>

#include "config/page_account.h"
#include "config/page_ftp.h"
#include "config/page_general.h"
#include "config/page_mail.h"
#include "config/page_network.h"
#include "config/page_nocaller.h"
#include "config/page_online_user.h"
#include "config/page_record.h"
#include "config/property_page.h"
#include "kernel/types.h"

// Pages with files of their own.
#include "config/page_alarm.h"
#include "config/page_alarm_list.h"
#include "config/page_camera.h"
#include "config/page_detection.h"
#include "config/page_device.h"
#include "config/page_peripheral.h"
#include "config/page_schedule.h"
#include "config/page_sntp.h"

// A page without controls yet: shows its caption.
class PlaceholderPage : public CPropertyPage {
    Q_OBJECT
public:
    using CPropertyPage::CPropertyPage;
    void OnInitDialog() override;
};


// The Network Backup and Search List pages have files of their own.
