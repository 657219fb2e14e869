#pragma once
// The units a test of logging code starts, in the program's order: the logger factory, then
// assertion and exit logging, then AMore.

#include <mCodeSite.h>
#include <mCodeSiteHelper.h>
#include <rtl/Units.h>

#include <initializer_list>
#include <vector>

inline std::vector<TUnitInit> LoggingUnits(std::initializer_list<TUnitInit> AMore = {})
{
    std::vector<TUnitInit> units{{mCodeSite::Initialization, mCodeSite::Finalization},
                                 {mCodeSiteHelper::Initialization, mCodeSiteHelper::Finalization}};
    units.insert(units.end(), AMore);
    return units;
}
