#pragma once
// A titled group of exclusive radio buttons with an item index (-1: none chosen), as the
// viewer's dialogs use them.
#include <QButtonGroup>
#include <QGroupBox>
#include <QRadioButton>
#include <QStringList>
#include <QVBoxLayout>

namespace varkon::viewer {

class TRadioGroup : public QGroupBox {
public:
    TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent = nullptr)
        : QGroupBox(caption, parent), group_(new QButtonGroup(this)) {
        auto* l = new QVBoxLayout(this);
        for (int i = 0; i < items.size(); ++i) {
            auto* b = new QRadioButton(items[i], this);
            group_->addButton(b, i);
            l->addWidget(b);
        }
        // Each item is named after its own group ("<group>Item0", ...), so that a language
        // file's caption for one group's item never lands on another group's item.
        nameItems();
        QObject::connect(this, &QObject::objectNameChanged, this, [this] { nameItems(); });
    }
    int ItemIndex() const { return group_->checkedId(); }
    void setItemIndex(int i) {
        if (auto* b = group_->button(i)) {
            b->setChecked(true);
        } else if (auto* c = group_->checkedButton()) {
            group_->setExclusive(false);
            c->setChecked(false);
            group_->setExclusive(true);
        }
    }
    QRadioButton* Item(int i) const { return static_cast<QRadioButton*>(group_->button(i)); }
    int Count() const { return int(group_->buttons().size()); }

private:
    void nameItems() {
        for (QAbstractButton* b : group_->buttons())
            b->setObjectName(objectName() + QStringLiteral("Item%1").arg(group_->id(b)));
    }
    QButtonGroup* group_;
};

}  // namespace varkon::viewer
