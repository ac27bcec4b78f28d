#pragma once
// What the demo's two activities show besides their title and "Done" button.
//
// Activity One, "watch and listen": the speaker "Speaker" (a screen component with
// the mouth switch "Mouth1" of six mouth shapes) and a speech bubble with the
// sentence it says; the timeline "Show" rolls the ball "Ball" along the floor and
// back (its place and its turn interpolated) while its sequence "Voice" plays the
// chime "Chime" and then the speech "Speech", whose phonemes move the speaker's
// mouth.
//
// Activity Two, "a question": the question in rich text (the read-only multi-line
// edit "Question", its key words bold and red), the list box "Answers" to pick an
// answer in, the button "Check" and the line "Feedback" the script writes the
// verdict into. The script scores the answer and logs it with the activity.
#include "DemoShapes.h"

namespace DemoData {

struct DemoSounds;

// The question's answers, in the list's order, and the right one.
inline constexpr const char* kAnswers[] = {"Mercury", "Venus", "Earth", "Mars"};
inline constexpr int kRightAnswer = 3;
// Where the list box and the Check button are, in stage pixels.
inline constexpr DemoRect kAnswersRect{362, 304, 662, 448};
inline constexpr DemoRect kCheckButton{427, 466, 597, 516};
inline constexpr DemoRect kFeedbackRect{112, 526, 912, 586};
// The timeline's length and the ball's way along the floor, in stage pixels.
inline constexpr int kShowMs = 6000;
inline constexpr int kBallFrom = 470, kBallTo = 870, kBallY = 490, kBallRadius = 30;

void addWatchActivity(TW::MGroup& contents, const DemoSounds& sounds);
void addQuestionActivity(TW::MGroup& contents);

} // namespace DemoData
