#pragma once

// The one thing a kit panel asks of the buttons placed directly on it. The panels know their
// buttons only through this interface, so the dependency runs one way: the buttons know the
// panels (they take a panel's images in the designer), the panels know no button class.
class IJELPanelButton
{
public:
    // The panel switched its small height on (small true) or off: in the small height the button
    // shows its image only.
    virtual void PanelSmallHeightChanged(bool small) = 0;

protected:
    ~IJELPanelButton() = default;
};
