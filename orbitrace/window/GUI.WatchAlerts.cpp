/*
 * Builds a target's alert rules from the setting, falling back to the defaults, and turns the
 * rules firing now into display strings. Any rule that fails to parse is skipped, and only the
 * first such failure in the run is printed.
 */
#include "GUI.WatchAlerts.h"

#include "Core.PrintableText.h"

#include <QSettings>

#include <cstdio>

namespace orbitrace {

std::unique_ptr<TTargetAlerts> NewWatchAlerts(const std::string& Target) {
  QStringList Texts;
  const QSettings Settings;
  // contains separates an unset key from one set to an empty list. An empty list keeps no rule at
  // all, and the result is null.
  if (Settings.contains(QStringLiteral("alerts/rules")))
    Texts = Settings.value(QStringLiteral("alerts/rules")).toStringList();
  else
    for (const std::string& Rule : DefaultAlertRules())
      Texts << QString::fromStdString(Rule);
  std::vector<TAlertRule> Rules;
  // Static, so it is shared by every call for every target in the run.
  static bool Said = false;
  for (const QString& Text : Texts) {
    TAlertRuleParse Parsed = ParseAlertRule(Text.trimmed().toStdString());
    if (Parsed.Rule)
      Rules.push_back(*Parsed.Rule);
    else if (!Said) {
      // Once a run: every watch reads the same setting.
      Said = true;
      std::fprintf(stderr, "orbitrace: alerts/rules: %s\n", PrintableText(Parsed.Error).c_str());
    }
  }
  // If every rule failed to parse, or the list was empty, there are no alerts and the result is
  // null.
  if (Rules.empty())
    return nullptr;
  return std::make_unique<TTargetAlerts>(Target, std::move(Rules));
}

QStringList FiringRules(const TTargetAlerts* Alerts) {
  QStringList Firing;
  if (Alerts)
    for (const std::string& Rule : Alerts->Firing())
      Firing << QString::fromStdString(Rule);
  return Firing;
}

}  // namespace orbitrace
