#pragma once

// The places data for the tests: a small index written here, whose every line a case can
// be traced to, and the one scripts/setup.sh builds from the real data.

#include "Places.NameHints.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace orbitrace::test {

// Cities chosen for the rules they exercise: names that collide (Dublin, London,
// Springfield, Washington, Monaco), an airport code of a small town that an operator uses
// for a large city (hbg), an alternate name shared with another city (monaco), two large
// cities that one abbreviation fits alike (mno: Milano, Montevideo), which is also the
// code of a small town's airport.
inline constexpr const char* kSmallIndex =
    "# orbitrace places index 1\n"
    "C\tLondon\tGB\tENG\t51.5085\t-0.1257\t7556900\tlondon\tlondres,londen\n"
    "C\tParis\tFR\tA8\t48.8534\t2.3488\t2138551\tparis\tparigi\n"
    "C\tHamburg\tDE\t04\t53.5753\t10.0153\t1739117\thamburg\thambourg\n"
    "C\tVienna\tAT\t09\t48.2085\t16.3721\t1691468\tvienna\twien,vienne\n"
    "C\tMilano\tIT\t09\t45.4643\t9.1895\t1306661\tmilano\tmilan,mailand\n"
    "C\tMontevideo\tUY\t10\t-34.9033\t-56.1882\t1270737\tmontevideo\t\n"
    "C\tMünchen\tDE\t02\t48.1374\t11.5755\t1260391\tmuenchen,munchen\tmunich,monaco,monachium\n"
    "C\tStockholm\tSE\t26\t59.3326\t18.0649\t1253309\tstockholm\t\n"
    "C\tDublin\tIE\tL\t53.3331\t-6.2489\t1024027\tdublin\tdubh\n"
    "C\tFrankfurt am Main\tDE\t05\t50.1155\t8.6842\t650000\tfrankfurtammain\tfrankfurt,francfort\n"
    "C\tWashington, D. C.\tUS\tDC\t38.8951\t-77.0364\t601723\twashingtondc,washington\t\n"
    "C\tLondon\tCA\t08\t42.9834\t-81.2330\t346765\tlondon\t\n"
    "C\tSalt Lake City\tUS\tUT\t40.7608\t-111.8910\t186440\tsaltlakecity\t\n"
    "C\tSpringfield\tUS\tMO\t37.2153\t-93.2982\t159498\tspringfield\t\n"
    "C\tSpringfield\tUS\tMA\t42.1015\t-72.5898\t153060\tspringfield\t\n"
    "C\tNashua\tUS\tNH\t42.7654\t-71.4676\t86494\tnashua\t\n"
    "C\tPalo Alto\tUS\tCA\t37.4419\t-122.1430\t64403\tpaloalto\t\n"
    "C\tWashington\tGB\tENG\t54.9000\t-1.5167\t53526\twashington\t\n"
    "C\tHattiesburg\tUS\tMS\t31.3271\t-89.2903\t45989\thattiesburg\t\n"
    "C\tAshburn\tUS\tVA\t39.0437\t-77.4875\t43511\tashburn\t\n"
    "C\tDublin\tUS\tOH\t40.0992\t-83.1141\t41751\tdublin\t\n"
    "C\tMonaco\tMC\t00\t43.7333\t7.4167\t32965\tmonaco\t\n"
    "A\tdub\tDublin\tIE\tL\t53.3331\t-6.2489\t1024027\n"
    "A\tfra\tFrankfurt am Main\tDE\t05\t50.1155\t8.6842\t650000\n"
    "A\tlhr\tLondon\tGB\tENG\t51.5085\t-0.1257\t7556900\n"
    "A\tash\tNashua\tUS\tNH\t42.7654\t-71.4676\t86494\n"
    "A\thbg\tHattiesburg\tUS\tMS\t31.3271\t-89.2903\t45989\n"
    "A\tmno\tMonaco\tMC\t00\t43.7333\t7.4167\t32965\n"
    "A\tiad\tWashington, D. C.\tUS\tDC\t38.8951\t-77.0364\t601723\n";

inline std::shared_ptr<const TPlaceIndex> SmallIndex() {
  static const auto Index = TPlaceIndex::FromText(kSmallIndex, "small-index");
  return Index;
}

// The data scripts/setup.sh fetched and indexed into the source tree.
inline std::string PlacesDataDir() {
  return std::string(ORBITRACE_TEST_DATA_DIR) + "/places";
}

// The real index, loaded once; the tests that use it run after `scripts/setup.sh --tests`.
inline std::shared_ptr<const TPlaceIndex> RealIndex() {
  static const auto Index = TPlaceIndex::Load(PlacesDataDir());
  return Index;
}

}  // namespace orbitrace::test
