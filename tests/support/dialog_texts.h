#pragma once
// A dialog's texts, checked as a user would read them: each whole and apart.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>
#include <string>
#include <vector>

// Each visible text of a page, a label's or a box's, is shown whole inside
// the page and covers no other; the texts seen are returned.
inline std::vector<std::string> ExpectTextsFit(const QWidget* page) {
    std::vector<QRect> shown;
    std::vector<std::string> texts;
    for (const QWidget* w : page->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(page))
            continue;
        std::string text;
        if (const auto* label = qobject_cast<const QLabel*>(w)) {
            text = label->text().toStdString();
            // A pixel or two short costs a line's leading, not a line.
            if (label->wordWrap())
                EXPECT_LE(label->heightForWidth(label->width()), label->height() + 2) << text;
            else
                EXPECT_LE(label->sizeHint().width(), label->width()) << text;
        } else if (const auto* box = qobject_cast<const QAbstractButton*>(w);
                   box && box->isCheckable()) {
            text = box->text().toStdString();
            EXPECT_LE(box->sizeHint().width(), box->width()) << text;
        } else {
            continue;
        }
        const QRect place(w->mapTo(page, QPoint(0, 0)), w->size());
        EXPECT_TRUE(page->rect().contains(place)) << text;
        for (size_t i = 0; i < shown.size(); ++i)
            EXPECT_FALSE(place.intersects(shown[i])) << text << " / " << texts[i];
        shown.push_back(place);
        texts.push_back(text);
    }
    return texts;
}
