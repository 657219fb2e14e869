/*
 * TImage keeps a QPicture, sizes itself to the picture's bounding box and replays it when painted.
 */
#include "ExtCtrls.h"

#include <QPainter>

void TImage::SetPicture(const QPicture& APicture)
{
    FPicture = APicture;
    setFixedSize(FPicture.boundingRect().size());
    update();
}

void TImage::paintEvent(QPaintEvent*)
{
    if (FPicture.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Offsetting by the box's top-left lets a picture recorded away from the origin still fill the
    // control.
    painter.drawPicture(-FPicture.boundingRect().topLeft(), FPicture);
}
