#include "CrosspointPage.h"

namespace ostrel {

CrosspointPage::CrosspointPage(CrosspointState& state, Hooks hooks, QWidget* parent)
    : QWidget(parent), state_(state), hooks_(std::move(hooks)) {}

void CrosspointPage::RebuildCrosspointPanel() {}
void CrosspointPage::DrawCrosspointCell(int, int, bool) {}
void CrosspointPage::setSetPicture(const QImage& picture) { setPicture_ = picture; }
void CrosspointPage::setUnsetPicture(const QImage& picture) { unsetPicture_ = picture; }

} // namespace ostrel
