/*
 * Shows one question with its answer rows and hands the chosen answer's text to a callback on
 * submit. OnEnter loads the page and binds the two actions, so it has to run before SetQuestion,
 * which fills the page's scroll list with clones of two row templates. Ticks do the rest:
 * LayOutRows fits row heights to the wrapped text when the list's size differs from the one it
 * last measured, and ColourRows repaints from the current selection. An action therefore only
 * changes m_selected, and the next tick makes the change visible.
 */
#include "Interface/MenuStates/MultipleChoiceMenuState.h"

#include "Interface/MenuStates/MenuPageElements.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Render/GUI/GUIButton.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRenderer.h"
#include "Render/GUI/GUIScrollWindow.h"
#include "Render/TextEngine/TextEngine.h"

namespace
{
constexpr const char* k_choicePageFile = "MultipleChoiceMenu.xml";
constexpr const char* k_choiceAnswerFile = "MultipleChoiceItemTemplate.xml";
constexpr const char* k_choiceQuestionFile = "MultipleChoiceQuestionItemTemplate.xml";
// Room the letter takes at the start of an answer row, in points.
constexpr float k_choiceLetterRoom = 50.0f;

// The search resumes three characters on, just past the mark it found, so "a<n>b<n>c" counts 2.
size_t ChoiceLineBreaks(const std::string& text)
{
    size_t count = 0;
    for (size_t at = text.find("<n>"); at != std::string::npos; at = text.find("<n>", at + 3))
        ++count;
    return count;
}

// "A" to "Z", then the row's number: a letter past "Z" would be punctuation, and past 127 no UTF-8 at all.
std::string ChoiceLetter(size_t index)
{
    // Index 25 gives "Z" and index 26 gives "27".
    return index < 26 ? std::string(1, char('A' + index)) : std::to_string(index + 1);
}

// A null element is ignored, so callers can pass the result of GetElement unchecked.
void ChoiceSetHeight(QV::GUIElement* element, float points)
{
    if (element)
        element->SetConstraint(QV::ConstraintKind::height, QV::ConstraintUnit::pt, points);
}
}  // namespace

MultipleChoiceMenuState::MultipleChoiceMenuState(MenuStateMachine* owner) : MenuState(owner)
{
    QV::GUILoader* loader = QV::GUILoader::GetInstance();
    // Both templates stay owned by the state and are only cloned from here on. If one is null,
    // SetQuestion leaves out the rows made from it.
    m_answerTemplate.reset(loader->LoadDOC(k_choiceAnswerFile));
    m_questionTemplate.reset(loader->LoadDOC(k_choiceQuestionFile));
}

MultipleChoiceMenuState::~MultipleChoiceMenuState() = default;

void MultipleChoiceMenuState::OnEnter()
{
    if (QV::EventManager* events = MenuState::GetEventManager())
        events->Subscribe<QV::BasicEvents::GUIAction>(this, QV::k_allEventsMask);
    // A second entry replaces the page, so the previous one is freed first; deleting a null
    // pointer does nothing.
    delete m_guiRoot;
    m_guiRoot = QV::GUILoader::GetInstance()->LoadDOC(k_choicePageFile);
    m_actions.Clear();
    // The argument is the answer text that SetQuestion stored on the clicked row's button.
    m_actions.Bind("multiple_choice_action",
                   [this](const QV::BasicEvents::GUIAction& event) { m_selected = event.argument; });
    m_actions.Bind("submit_action", [this](const auto&) {
        if (m_submit)
        {
            // A copy: the callback may show the next question (or pop this state) before it returns.
            const std::function<void(const std::string&)> submit = m_submit;
            // The text is copied too: a callback that calls SetQuestion overwrites m_selected
            // while it may still be reading its parameter.
            submit(std::string(m_selected));
        }
    });
}

void MultipleChoiceMenuState::SetQuestion(const std::vector<std::string>& answers, const std::string& question,
                                          int32_t number, int32_t count, const std::string& selected)
{
    // These are kept because LayOutRows composes the row texts from them at later ticks, after the
    // caller's arguments are gone.
    m_answers = answers;
    m_question = question;
    m_number = number;
    m_count = count;
    m_selected = selected;
    auto* list = MenuPageFindAs<QV::GUIScrollWindow>(m_guiRoot, "ScrollList");
    if (!list)
        return;
    // The rows of the previous question go first, because the later steps work by position: child
    // 0 is the question and child i + 1 is answer i.
    list->DeleteChildren();
    if (m_questionTemplate)
    {
        QV::GUIElement* row = m_questionTemplate->CloneTree();
        MenuPagePlaceRow(*row, 0.0f);
        list->AddChild(row);
    }
    for (size_t i = 0; m_answerTemplate && i < m_answers.size(); ++i)
    {
        QV::GUIElement* row = m_answerTemplate->CloneTree();
        // Provisional places one pitch apart: answers 0, 1 and 2 get 85, 170 and 255. LayOutRows
        // moves them once the wrapped heights are known.
        MenuPagePlaceRow(*row, k_rowPitch * float(i + 1));
        MenuPageSetText(row->GetElement("ThumbnailText"), "<b>" + ChoiceLetter(i) + "</b>");
        // ColourRows compares this same argument with m_selected to find the chosen row.
        if (auto* button = MenuPageFindAs<QV::GUIButton>(row, "MultipleChoiceItem"))
            button->SetArgument(m_answers[i]);
        list->AddChild(row);
    }
    list->SetInternalLength(k_rowPitch * float(m_answers.size() + 1));
    list->SetSnapLength(k_rowPitch);
    // The new rows were not part of the page when it was last registered for events, so
    // registration is repeated here, except while the state is paused.
    if (QV::EventManager* events = MenuState::GetEventManager(); events && !IsPaused())
        m_guiRoot->RegisterEvents(events, MenuStateMachine::k_menuPageMask);
    // Forgetting the measured size makes the next tick lay out the new rows although the list
    // itself has not changed size.
    m_laidOutSize = glm::vec2(0.0f);
}

void MultipleChoiceMenuState::OnTick(float)
{
    if (!m_guiRoot)
        return;
    LayOutRows();
    ColourRows();
}

void MultipleChoiceMenuState::LayOutRows()
{
    auto* list = MenuPageFindAs<QV::GUIScrollWindow>(m_guiRoot, "ScrollList");
    if (!list || list->GetLayoutHalfSize() == m_laidOutSize)
        return;
    TextEngine* text = QV::GUIServices::GetTextEngine();
    // The text engine is shared, so its resolution is remembered here and restored after the loop.
    // At 72 dots per inch a dot is a point, the unit of the constraints set below.
    const glm::ivec2 dpi = text ? text->GetDPI() : glm::ivec2(72);
    if (text)
        text->SetDPI(72, 72);
    float y = k_firstRowTop;
    bool measured = true;
    const std::vector<QV::GUIElement*> rows = list->GetChildren();
    for (size_t k = 0; k < rows.size(); ++k)
    {
        QV::GUIElement* row = rows[k];
        const bool questionRow = k == 0;
        // Row k shows answer k - 1; a row beyond the stored answers gets an empty text instead of
        // an index past the end.
        const std::string rowText =
            questionRow ? "<b>Q " + std::to_string(m_number) + "/" + std::to_string(m_count) + "</b>:  " + m_question
                        : (k - 1 < m_answers.size() ? m_answers[k - 1] : std::string());
        auto* label = MenuPageFindAs<QV::GUILabel>(row, questionRow ? "QuestionLabel" : "ButtonLabel");
        // The element's half width is doubled and converted to points. If that gives 600, a
        // question wraps at 600 and an answer at 550, since the letter takes 50.
        QV::GUIElement* gray = row->GetElement("Gray");
        // Points: the text is measured at 72 dots per inch.
        const float width = gray ? 2.0f * gray->GetLayoutHalfSize().x * gray->GetPointFactors().x -
                                       (questionRow ? 0.0f : k_choiceLetterRoom)
                                 : 0.0f;
        // A row added since the last layout has no width yet: lay the rows out again at the next tick.
        measured = measured && gray && gray->GetLayoutHalfSize().x > 0.0f;
        // Without a text engine, a label or a positive width the text stays unwrapped, and only
        // marks it already contains add height.
        const std::string wrapped =
            text && label && width > 0.0f ? text->GetWordWrappedString(rowText, int(width), label->GetStyle()) : rowText;
        if (label)
            label->SetText(wrapped);
        // Text on three lines has two breaks: 65 + 2 * 30 = 125 points, so the next row starts 145
        // points further down.
        const float height = k_rowHeight + k_lineHeight * float(ChoiceLineBreaks(wrapped));
        ChoiceSetHeight(row->GetElement(questionRow ? "QuestionItem" : "MultipleChoiceItem"), height);
        ChoiceSetHeight(gray, height);
        if (!questionRow)
            ChoiceSetHeight(row->GetElement("ThumbnailContainer"), height);
        row->SetConstraint(QV::ConstraintKind::top, QV::ConstraintUnit::pt, y);
        y += height + k_rowGap;
        // The values of the last pass stand. Rows differ in height, so the snap length is their
        // average: heights 65 and 125 from a top of 10 end at y = 240 and snap by 120.
        list->SetInternalLength(y);
        list->SetSnapLength(y / float(rows.size()));
    }
    if (text)
        text->SetDPI(dpi.x, dpi.y);
    // The size is remembered only after a pass in which the rows had a width; otherwise the check
    // at the top would stop the repeat.
    if (measured)
        m_laidOutSize = list->GetLayoutHalfSize();
}

void MultipleChoiceMenuState::ColourRows()
{
    QV::GUILoader* loader = QV::GUILoader::GetInstance();
    const glm::vec4 accent = loader->GetColorVariable("AccentSolid");
    const glm::vec4 inactive = loader->GetColorVariable("InactiveButton");
    const bool chosen = !m_selected.empty();
    if (QV::GUIElement* submit = MenuPageFind(m_guiRoot, "SubmitButton"))
    {
        submit->SetActive(chosen);
        submit->SetColor(chosen ? accent : inactive);
    }
    QV::GUIElement* list = MenuPageFind(m_guiRoot, "ScrollList");
    if (!list)
        return;
    // Starts at 1 because child 0 is the question row, which keeps its own colours.
    for (size_t k = 1; k < list->GetChildren().size(); ++k)
    {
        QV::GUIElement* row = list->GetChildren()[k];
        const auto* button = MenuPageFindAs<QV::GUIButton>(row, "MultipleChoiceItem");
        const glm::vec4 colour = button && button->GetArgument() == m_selected ? accent : inactive;
        for (const char* name : {"Gray", "ThumbnailContainer"})
            if (QV::GUIElement* element = row->GetElement(name))
                element->SetColor(colour);
    }
}

void MultipleChoiceMenuState::OnEvent(const QV::BasicEvents::GUIAction& event)
{
    m_actions.Dispatch(event, "sources/Interface/MenuStates/MultipleChoiceMenuState", __LINE__);
}
