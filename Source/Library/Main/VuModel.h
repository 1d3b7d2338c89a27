// VuModel.h - the model handle types. Models themselves are not built yet: start-up registers
// the "ModelBase" and "Model" types so handles of them can exist, and shut-down empties them.
#pragma once

int ModelStart();
int ModelEnd();
