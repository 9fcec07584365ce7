#!/usr/bin/env bash
# The check of the domains' writes on a copy of the store: it passes on the store as it is,
# and fails, naming the write, on each planted write into another domain's fields.
set -euo pipefail
source "$(dirname "$0")/../support/layer_check_cases.sh"
layer_cases "$1" app check-domain-writes

case_ "the store as it is" pass "" "" ""
case_ "a domain sets another domain's field" fail \
    "app/store/domains/presets_domain.cpp:" app/store/domains/presets_domain.cpp \
    'void PresetsDomain::planted() { editing_.selectedBand_.set(std::nullopt); }'
case_ "a domain modifies another domain's field through a pointer" fail \
    "writes context.contextAssignments_, a field of ContextDomain" app/store/domains/sync_domain.cpp \
    'void SyncDomain::planted(ContextDomain* context) { context->contextAssignments_.modify([](auto&) {}); }'
case_ "the merge sets a domain's field" fail "writes p.draft_, a field of PresetsDomain" \
    app/store/state_merge.cpp 'void StateMerge::planted(PresetsDomain& p) { p.draft_.set(std::nullopt); }'
case_ "a view sets a domain's field" fail "writes windows_.panelOpen_, a field of WindowsDomain" \
    app/store/store_panel_windows_view.cpp 'void StorePanelWindowsView::planted() { windows_.panelOpen_.set(true); }'
case_ "the store's owner sets a domain's field" fail "writes presets.draft_, a field of PresetsDomain" \
    app/store/eq_store.cpp 'void EQStore::Owned::planted() { presets.draft_.set(std::nullopt); }'
case_ "a domain sets its own field through this" pass "" app/store/domains/presets_domain.cpp \
    'void PresetsDomain::planted() { this->selectedID_.set(std::string()); }'
case_ "a domain sets its own field in another of its files" pass "" app/store/domains/editing_domain_edits.cpp \
    'void EditingDomain::planted(EditingDomain& other) { other.selectedBand_.set(std::nullopt); }'
exit $failed
