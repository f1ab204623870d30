#pragma once
// The viewer's document. It never loads a resource by itself: a name in the
// HTML must not open a file or reach the network. Pictures come only from
// the answers to inline-image requests.

#include <QTextDocument>
#include <QVariant>

class HtmlDocument final : public QTextDocument {
  public:
    using QTextDocument::QTextDocument;

  protected:
    QVariant loadResource(int, const QUrl&) override { return QVariant(); }
};
