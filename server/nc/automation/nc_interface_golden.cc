// IZimoNC as published, written out by hand: the list the interface built
// from the method rows must equal, member for member, in slot order.
#include "nc/automation/nc_interface_golden.h"

namespace zimo::server {

// DISPID, name, m(ethod) / get / put, then each parameter's kind (l long or
// an enumeration, s short, c unsigned char, d double, b text, v VARIANT); a
// '*' marks a pointer the method writes through (out, in/out or retval).
const char* const kIZimoNCGolden = R"(
0x1 Open m l l l*
0x2 Close m l
0x3 OpenFile m l l b
0x4 CloseFile m l l
0x5 Title get l b*
0x5 Title put l b
0x6 DeviceNumber get l l*
0x8 SetMode m l l
0x9 GetMode m l l*
0xa mode get l l*
0xa mode put l l
0xb GetRegistryBool m l b b l l*
0xc SetRegistryBool m l b b l
0xd GetRegistryLong m l b b l l*
0xe SetRegistryLong m l b b l
0xf GetRegistryString m l b b b b*
0x10 SetRegistryString m l b b b
0x11 GetRegistryDouble m l b b d d*
0x12 SetRegistryDouble m l b b d
0x13 CoordSystem get l l*
0x13 CoordSystem put l l
0x15 NumCoordSystems get l l*
0x16 SingleBlock get l l*
0x16 SingleBlock put l l
0x17 BlockDelete get l l*
0x17 BlockDelete put l l
0x18 OptionalStop get l l*
0x18 OptionalStop put l l
0x19 MachineLock get l l*
0x19 MachineLock put l l
0x1a DryRun get l l l*
0x1a DryRun put l l l
0x1b MachineType get l l*
0x1c JogSelect get l l*
0x1c JogSelect put l l
0x1d SpeedSelect get l l*
0x1d SpeedSelect put l l
0x1e ProgramLoaded get l l l*
0x1f GetAxisEnabled m l l c
0x20 GetProgramName m l l l b*
0x21 GetProgramPath m l l l b*
0x22 Semaphore get l l l*
0x22 Semaphore put l l l
0x23 GetProgramStatus m l l l* l* l* l* l* l*
0x24 GetProgramNumber m l l l*
0x25 GetCurrentLabel m l l l*
0x26 DistanceSelect get l l*
0x26 DistanceSelect put l l
0x27 GetJogStep m l l d*
0x28 GetHandleStep m l l d*
0x29 SetOrigin m l l l l l d l
0x2a ZeroShift m l l l l l d l
0x2d GetVectorVelocity m l l d*
0x2e ReadMdiBuffer m l l l* l
0x2f LoadMdiBuffer m l l l* l l
0x30 ClearTextBuffer m l l
0x31 GetCurrentGValue m l l l l*
0x32 AxisSelect get l l l*
0x32 AxisSelect put l l l
0x33 GetInposition m l l l*
0x34 BufferMode get l l l*
0x34 BufferMode put l l l
0x35 GetProgramMode m l l l*
0x36 GetSelectedBufferMode m l l*
0x37 GetSelectedAxisMotionMode m l l*
0x38 GetProgramMotionMode m l l l*
0x39 GetBufferOpen m l l*
0x3a GetBufferRemaining m l l l* l*
0x3b SpindleSelect get l l*
0x3b SpindleSelect put l l
0x3c SpindleRPM get l l*
0x3c SpindleRPM put l l
0x3d SpindleCSS get l d*
0x3d SpindleCSS put l d
0x3e SpindleCSSMode get l l*
0x3e SpindleCSSMode put l l
0x3f SpindleCSSUnits get l d*
0x3f SpindleCSSUnits put l d
0x40 GetSpindleActRPM m l l*
0x41 SpindleMaxRPM get l l*
0x41 SpindleMaxRPM put l l
0x42 SpindleOverride get l l l*
0x42 SpindleOverride put l l l
0x45 FeedrateOverride get l l d*
0x45 FeedrateOverride put l l d
0x46 RapidOverride get l l d*
0x46 RapidOverride put l l d
0x48 CoolantSelect get l l*
0x48 CoolantSelect put l l
0x49 TimebaseMode get l l l*
0x49 TimebaseMode put l l l
0x4a GetFeedrate m l l l* d*
0x4b SetFeedrate m l l l d
0x4c ThreadLead get l l d*
0x4c ThreadLead put l l d
0x4d GetNumOfTools m l l l*
0x4e CurrentToolNumber get l l l*
0x4e CurrentToolNumber put l l l
0x4f NextToolNumber get l l l*
0x4f NextToolNumber put l l l
0x50 CurrentToolHolderNumber get l l l*
0x50 CurrentToolHolderNumber put l l l
0x51 SetToolHolderNumber m l l l l
0x52 GetToolHolderNumber m l l l l*
0x53 ZeroAllToolOffsets m l l
0xa0 ZeroAllTypeToolOffsets m l l l
0x54 GetTypeToolOffset m l l l b l l d*
0x55 SetTypeToolOffset m l l l b l l d
0x56 ToolInSpindle get l l l*
0x56 ToolInSpindle put l l l
0x57 ToolDirection get l l l l*
0x57 ToolDirection put l l l l
0x58 SpindleCountsPerRev get l d*
0x58 SpindleCountsPerRev put l d
0x59 SpindleGearRatio get l d*
0x59 SpindleGearRatio put l d
0x5a SpindleDetect get l l*
0x5a SpindleDetect put l l
0x5b SpindleAtSpeed get l l*
0x5b SpindleAtSpeed put l l
0x5c SpindleAtZero get l l*
0x5c SpindleAtZero put l l
0x5d SpindleFPR get l l*
0x5d SpindleFPR put l l
0x5e HomeInit get l l*
0x5e HomeInit put l l
0x60 HomeMotorMask get l l*
0x60 HomeMotorMask put l l
0x61 GetActiveGCode m l l l d*
0x62 GetActiveGCodeStr m l l l b*
0x63 GetToolOffset m l l l*
0x64 GetCompOffset m l l l*
0x65 UpdateAllMotors m l
0x66 GetOperatingTime m l l* l* l* l*
0x67 GetTotalCuttingTime m l l* l* l* l*
0x68 GetRunningTime m l l* l* l* l*
0x69 GetPartTime m l l* l* l*
0x6a GetCycleCuttingTime m l l* l* l*
0x6b GetCycleTime m l l* l* l*
0x6c PartsRequired get l l*
0x6c PartsRequired put l l
0x6d PartsCount get l l*
0x6d PartsCount put l l
0x6e PartsTotal get l l*
0x6e PartsTotal put l l
0x6f GetNumDisplayedAxis m l l l*
0x70 GetNumDisplayAxisTotal m l l*
0x71 GetMotorPosStr m l l l l l b* b*
0x72 IsSpindle get l l l l*
0x72 IsSpindle put l l l l
0x73 IsDisplayed get l l l l*
0x73 IsDisplayed put l l l l
0x74 GetMotorUnitsStr m l l l b*
0x75 GetProgramLines m l l l l b*
0x76 GetProgramLine m l l l b*
0x77 GetInputLong m l l l*
0x78 GetOutputLong m l l l*
0x79 GetCommandLong m l l l*
0x7a GetStatusLong m l l l*
0x7b HomeInProgress get l l*
0x7c SpindleCmdRPM get l l*
0x7d Command m l l l d b
0x7e AddErrorRecord m l l l l l s b
0x7f GetParametricDouble m l l b l d*
0x80 SetParametricDouble m l l b l d
0x81 GetSelectedAxisChar m l s*
0x82 CurrentErrorLevel get l l*
0x82 CurrentErrorLevel put l l
0x83 GetAxisFormat m l l s l l* l*
0x84 GetAxisFormatStr m l l s l b*
0x85 SetAxisFormat m l l s l l l
0x87 GetFirstError m l b* b* l* l*
0x88 GetNextError m l b* b* l*
0x89 OffsetsUpdateClear m l l
0x8a OffsetsUpdate m l l*
0x8b ReadErrorMsgBoxText m l l l* b* b*
0x8c ResetMsgBoxError m l l
0x8d SaveParametricVars m l
0x8e LoadParametricVars m l
0x8f ResetCycleTime m l
0x90 GetToolGuageOffset m l l l l s l d*
0x91 SetToolGuageOffset m l l l l s l d
0x92 AutoSetToolOffset m l l l s
0x93 GetOffsetValue m l l s l l d*
0x94 SetOffsetValue m l l s l l d
0x95 AutoSetWorkOffset m l l s l
0x96 SearchText m l l b l
0x97 SearchTextNext m l l b l
0x98 GetBufferText m l l l b*
0x99 SetBufferText m l l l l b
0x9a GetProcessorClocks m d* d* d* d* d*
0x9b CurrentErrorCount get l l*
0x9c BlocksPerSecond get l l l*
0x9d GetMetricInput m l l l*
0x9e GetToolInfo m l l l* l* l* l*
0x9f GetToolData m l l l v*
0xa1 SearchLine m l l l
)";

}  // namespace zimo::server
