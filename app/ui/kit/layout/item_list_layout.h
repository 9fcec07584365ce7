#pragma once
// `ItemListLayout`: what the kit's own layouts share, a list of the items added in order,
// owned and deleted with the layout. A layout built on it places `items_` in its
// `setGeometry` and measures them; `taken` tells it that the item at an index left.
// Main thread only.

#include <cstddef>
#include <vector>

#include <QLayout>

namespace korvel::app::ui {

class ItemListLayout : public QLayout {
public:
    using QLayout::QLayout;
    ~ItemListLayout() override {
        for (QLayoutItem* item : items_) delete item;
    }

    void addItem(QLayoutItem* item) override { items_.push_back(item); }
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override {
        return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
    }
    QLayoutItem* takeAt(int index) override {
        if (index < 0 || index >= count()) return nullptr;
        QLayoutItem* item = items_[static_cast<std::size_t>(index)];
        items_.erase(items_.begin() + index);
        taken(index);
        invalidate();
        return item;
    }

protected:
    // The item that was at `index` has left the list.
    virtual void taken(int) {}

    std::vector<QLayoutItem*> items_;
};

}  // namespace korvel::app::ui
