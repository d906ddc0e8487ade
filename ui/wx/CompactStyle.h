#pragma once
// Makes the toolkit's controls as compact as those of the product's dialog
// template, so that controls placed in dialog units do not overlap (GTK's
// default theme pads buttons and combo boxes well beyond a Win32 control).
void ApplyCompactStyle();
